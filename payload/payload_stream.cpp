#include "payload/payload_stream.h"

#include <cstdlib>
#include <cstring>

#include "build/build_settings.h"
#include "core/error_exits.h"
#include "core/launcher_state.h"
#include "format/xxh64.h"

void openPayloadStream() {
    const unsigned char* block = buildSettings.payloadBlock;
    if (memcmp(block, payloadMagic, payloadMagicSize) != 0) {
        failWithMessage("Error, couldn't find attached data header.");
    }
    // A damaged block is refused here, before anything is written; the frame's
    // own checks would find most damage only halfway through the unpacking.
    const unsigned char* decoderInput = block + payloadMagicSize;
    size_t inputSize = static_cast<size_t>(buildSettings.payloadSize);
    if (xxh64(decoderInput, inputSize) != buildSettings.payloadHash) {
        failWithMessage("Error, couldn't decode attached data.");
    }
    PayloadStream& stream = launcherState.payloadStream;
    stream.window.dst = malloc(payloadWindowSize);
    if (stream.window.dst == nullptr) failWithMessage("Error, couldn't allocate memory.");
    stream.decoder = ZSTD_createDCtx();
    if (stream.decoder == nullptr) failWithMessage("Error, couldn't allocate memory.");
    stream.input = {decoderInput, inputSize, 0};
    stream.window.size = 0;
    stream.window.pos = 0;
    stream.lastCallFilledWindow = false;
    stream.frameComplete = false;
}

void readPayload(void* destination, uint64_t count) {
    PayloadStream& stream = launcherState.payloadStream;
    auto* out = static_cast<unsigned char*>(destination);
    while (count > 0) {
        size_t available = stream.window.size - stream.window.pos;
        if (available > 0) {
            size_t taken = available < count ? available : static_cast<size_t>(count);
            memcpy(out, static_cast<unsigned char*>(stream.window.dst) + stream.window.pos, taken);
            stream.window.pos += taken;
            out += taken;
            count -= taken;
            continue;
        }
        if (stream.input.pos >= stream.input.size && !stream.lastCallFilledWindow) {
            failWithMessage("Error, couldn't decode attached data.");
        }
        stream.window.size = payloadWindowSize;
        stream.window.pos = 0;
        size_t result = ZSTD_decompressStream(stream.decoder, &stream.window, &stream.input);
        if (ZSTD_isError(result)) failWithMessage("Error, couldn't decode attached data.");
        stream.lastCallFilledWindow = stream.window.pos == payloadWindowSize;
        stream.frameComplete = result == 0;
        stream.window.size = stream.window.pos;
        stream.window.pos = 0;
    }
}

void finishPayloadStream() {
    PayloadStream& stream = launcherState.payloadStream;
    // Decoded bytes behind the end marker: the archive goes on where it must not.
    if (stream.window.pos != stream.window.size) failWithMessage("Error, couldn't decode attached data.");
    while (!stream.frameComplete) {
        size_t consumed = stream.input.pos;
        stream.window.size = payloadWindowSize;
        stream.window.pos = 0;
        size_t result = ZSTD_decompressStream(stream.decoder, &stream.window, &stream.input);
        bool stalled = result != 0 && stream.input.pos == consumed;
        if (ZSTD_isError(result) || stream.window.pos != 0 || stalled) {
            failWithMessage("Error, couldn't decode attached data.");
        }
        stream.window.size = 0;
        stream.frameComplete = result == 0;
    }
}

void closePayloadStream() {
    PayloadStream& stream = launcherState.payloadStream;
    ZSTD_freeDCtx(stream.decoder);
    stream.decoder = nullptr;
    free(stream.window.dst);
    stream.window.dst = nullptr;
}
