#include "payload/payload_stream.h"

#include <cstdlib>
#include <cstring>

#include "build/build_settings.h"
#include "core/error_exits.h"
#include "core/launcher_state.h"
#include "format/xxh64.h"
#include "payload/block_file.h"

namespace {

[[noreturn]] void failDecoding() { failWithMessage("Error, couldn't decode attached data."); }

void* allocate(size_t size) {
    void* memory = malloc(size);
    if (memory == nullptr) failWithMessage("Error, couldn't allocate memory.");
    return memory;
}

// A damaged block is refused here, before anything is written; the frame's
// own checks would find most damage only halfway through the unpacking.
void checkBlockHash(unsigned char* buffer) {
    Xxh64State hash;
    xxh64Begin(hash);
    for (uint64_t done = 0; done < buildSettings.payloadSize;) {
        uint64_t rest = buildSettings.payloadSize - done;
        size_t length = rest < payloadInputSize ? static_cast<size_t>(rest) : payloadInputSize;
        readBlockFile(payloadMagicSize + done, buffer, length);
        xxh64Add(hash, buffer, length);
        done += length;
    }
    if (xxh64End(hash) != buildSettings.payloadHash) failDecoding();
}

// Reads the next part of the block once the decoder has taken all it had.
void refillInput(PayloadStream& stream) {
    if (stream.input.pos < stream.input.size || stream.unreadInput == 0) return;
    size_t length = stream.unreadInput < payloadInputSize ? static_cast<size_t>(stream.unreadInput) : payloadInputSize;
    readBlockFile(payloadMagicSize + buildSettings.payloadSize - stream.unreadInput, stream.inputBuffer, length);
    stream.input = {stream.inputBuffer, length, 0};
    stream.unreadInput -= length;
}

bool inputUsedUp(const PayloadStream& stream) {
    return stream.input.pos >= stream.input.size && stream.unreadInput == 0;
}

// Refills the used-up window from its first byte; a call may produce nothing.
void decodeIntoWindow(PayloadStream& stream) {
    refillInput(stream);
    if (inputUsedUp(stream) && !stream.lastCallFilledWindow) failDecoding();
    stream.window.size = payloadWindowSize;
    stream.window.pos = 0;
    size_t result = ZSTD_decompressStream(stream.decoder, &stream.window, &stream.input);
    if (ZSTD_isError(result)) failDecoding();
    stream.lastCallFilledWindow = stream.window.pos == payloadWindowSize;
    stream.frameComplete = result == 0;
    stream.window.size = stream.window.pos;
    stream.window.pos = 0;
}

}  // namespace

void openPayloadStream() {
    openBlockFile();
    unsigned char magic[payloadMagicSize];
    readBlockFile(0, magic, payloadMagicSize);
    if (memcmp(magic, payloadMagic, payloadMagicSize) != 0) {
        failWithMessage("Error, couldn't find attached data header.");
    }
    PayloadStream& stream = launcherState.payloadStream;
    stream.inputBuffer = static_cast<unsigned char*>(allocate(payloadInputSize));
    checkBlockHash(stream.inputBuffer);
    stream.window.dst = allocate(payloadWindowSize);
    stream.decoder = ZSTD_createDCtx();
    if (stream.decoder == nullptr) failWithMessage("Error, couldn't allocate memory.");
    stream.input = {stream.inputBuffer, 0, 0};
    stream.unreadInput = buildSettings.payloadSize;
    stream.window.size = 0;
    stream.window.pos = 0;
    stream.lastCallFilledWindow = false;
    stream.frameComplete = false;
}

const unsigned char* takePayload(size_t* count) {
    PayloadStream& stream = launcherState.payloadStream;
    while (stream.window.pos == stream.window.size) decodeIntoWindow(stream);
    size_t available = stream.window.size - stream.window.pos;
    if (*count > available) *count = available;
    const unsigned char* bytes = static_cast<unsigned char*>(stream.window.dst) + stream.window.pos;
    stream.window.pos += *count;
    return bytes;
}

void readPayload(void* destination, uint64_t count) {
    auto* out = static_cast<unsigned char*>(destination);
    while (count > 0) {
        size_t taken = count < payloadWindowSize ? static_cast<size_t>(count) : payloadWindowSize;
        const unsigned char* bytes = takePayload(&taken);
        memcpy(out, bytes, taken);
        out += taken;
        count -= taken;
    }
}

void finishPayloadStream() {
    PayloadStream& stream = launcherState.payloadStream;
    // Decoded bytes behind the end marker: the archive goes on where it must not.
    if (stream.window.pos != stream.window.size) failDecoding();
    while (!stream.frameComplete) {
        refillInput(stream);
        size_t consumed = stream.input.pos;
        stream.window.size = payloadWindowSize;
        stream.window.pos = 0;
        size_t result = ZSTD_decompressStream(stream.decoder, &stream.window, &stream.input);
        bool stalled = result != 0 && stream.input.pos == consumed;
        if (ZSTD_isError(result) || stream.window.pos != 0 || stalled) failDecoding();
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
    free(stream.inputBuffer);
    stream.inputBuffer = nullptr;
    closeBlockFile();
}
