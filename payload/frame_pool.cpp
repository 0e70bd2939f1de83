#include "payload/frame_pool.h"

#include <windows.h>

#include <cstdlib>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer: decoding straight into the frame's buffer
#include <zstd.h>

#include "core/error_exits.h"
#include "payload/block_file.h"

namespace {

// Each thread reads its frame from the file in parts of this many bytes.
constexpr size_t frameInputPartSize = 1048576;
// One frame in flight beyond the threads' own: the one the reader holds.
constexpr int maxFramesInFlight = maxFrameDecodingThreads + 1;

enum class FrameFailure { none, damaged, unreadable };

// What one buffer holds: the frame decoded into it, once `ready`, and how
// that went.
struct FrameSlot {
    unsigned char* content;
    bool ready;
    FrameFailure failure;
    unsigned long failureError;
};

// A decoding thread's own decoder and input buffer.
struct FrameDecoder {
    ZSTD_DCtx* context;
    unsigned char* input;
};

// Frames are handed to the threads in order; frame n goes into slot
// n % slotCount once the reader has given back frame n - slotCount.
struct FramePool {
    BlockFrames frames;
    const uint64_t* offsets;
    int threadCount;
    HANDLE threads[maxFrameDecodingThreads];
    FrameDecoder decoders[maxFrameDecodingThreads];
    int slotCount;
    // Under lock: the slots, the next frame for a thread, the next frame for
    // the reader, and whether the reader still holds the one before it.
    FrameSlot slots[maxFramesInFlight];
    uint32_t nextToDecode;
    uint32_t nextToTake;
    bool readerHolds;
    SRWLOCK lock;
    CONDITION_VARIABLE frameReady;
    CONDITION_VARIABLE slotFree;
};

FramePool framePool;

// Decodes frame `number` whole into `content`. The frame must end exactly at
// its index length, having produced exactly the content that the head
// calls for: a frame that ends early would leave bytes of the next one
// unread; one that goes on reaches into it.
FrameFailure decodeFrame(FrameDecoder& decoder, uint32_t number, unsigned char* content, unsigned long* error) {
    const FramePool& pool = framePool;
    ZSTD_DCtx_reset(decoder.context, ZSTD_reset_session_only);
    ZSTD_outBuffer output = {content, static_cast<size_t>(frameContentOf(pool.frames, number)), 0};
    ZSTD_inBuffer input = {decoder.input, 0, 0};
    uint64_t next = pool.offsets[number];
    const uint64_t end = pool.offsets[number + 1];
    for (;;) {
        if (input.pos == input.size) {
            if (next == end) return FrameFailure::damaged;  // the frame goes on behind its length
            uint64_t rest = end - next;
            size_t length = rest < frameInputPartSize ? static_cast<size_t>(rest) : frameInputPartSize;
            if (!tryReadBlockFile(payloadMagicSize + next, decoder.input, length, error)) {
                return *error != 0 ? FrameFailure::unreadable : FrameFailure::damaged;
            }
            input = {decoder.input, length, 0};
            next += length;
        }
        size_t result = ZSTD_decompressStream(decoder.context, &output, &input);
        if (ZSTD_isError(result)) return FrameFailure::damaged;
        if (result == 0) {
            bool whole = input.pos == input.size && next == end && output.pos == output.size;
            return whole ? FrameFailure::none : FrameFailure::damaged;
        }
    }
}

DWORD WINAPI decodeFrames(void* parameter) {
    FramePool& pool = framePool;
    FrameDecoder& decoder = pool.decoders[reinterpret_cast<intptr_t>(parameter)];
    AcquireSRWLockExclusive(&pool.lock);
    for (;;) {
        // The oldest frame still held: the reader's, or the next it takes.
        auto oldestHeld = [&pool] { return pool.nextToTake - (pool.readerHolds ? 1u : 0u); };
        while (pool.nextToDecode < pool.frames.count &&
               pool.nextToDecode - oldestHeld() >= static_cast<uint32_t>(pool.slotCount)) {
            SleepConditionVariableSRW(&pool.slotFree, &pool.lock, INFINITE, 0);
        }
        if (pool.nextToDecode >= pool.frames.count) break;
        uint32_t number = pool.nextToDecode++;
        FrameSlot& slot = pool.slots[number % pool.slotCount];
        ReleaseSRWLockExclusive(&pool.lock);
        unsigned long error = 0;
        FrameFailure failure = decodeFrame(decoder, number, slot.content, &error);
        AcquireSRWLockExclusive(&pool.lock);
        slot.failure = failure;
        slot.failureError = error;
        slot.ready = true;
        WakeAllConditionVariable(&pool.frameReady);
    }
    ReleaseSRWLockExclusive(&pool.lock);
    return 0;
}

}  // namespace

int frameDecodingThreads(const BlockFrames& frames) {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    int cores = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        for (; process != 0; process &= process - 1) ++cores;
    }
    if (cores < 1) cores = 1;  // no mask to count: one thread still decodes beside the reader
    if (cores > maxFrameDecodingThreads) cores = maxFrameDecodingThreads;
    return frames.count < static_cast<uint32_t>(cores) ? static_cast<int>(frames.count) : cores;
}

void startFramePool(const BlockFrames& frames, const uint64_t* offsets, int threads) {
    FramePool& pool = framePool;
    pool.frames = frames;
    pool.offsets = offsets;
    pool.slotCount = threads + 1;
    for (int index = 0; index < pool.slotCount; ++index) {
        pool.slots[index] = {static_cast<unsigned char*>(allocateOrExit(static_cast<size_t>(frames.frameContentSize))),
                             false, FrameFailure::none, 0};
    }
    for (int index = 0; index < threads; ++index) {
        FrameDecoder& decoder = pool.decoders[index];
        decoder.context = ZSTD_createDCtx();
        if (decoder.context == nullptr ||
            ZSTD_isError(ZSTD_DCtx_setParameter(decoder.context, ZSTD_d_stableOutBuffer, 1))) {
            failWithMessage(ExitMessage::allocateMemory);
        }
        decoder.input = static_cast<unsigned char*>(allocateOrExit(frameInputPartSize));
    }
    pool.nextToDecode = 0;
    pool.nextToTake = 0;
    pool.readerHolds = false;
    pool.threadCount = 0;
    for (int index = 0; index < threads; ++index) {
        HANDLE thread = CreateThread(nullptr, 0, decodeFrames, reinterpret_cast<void*>(static_cast<intptr_t>(index)), 0,
                                     nullptr);
        if (thread == nullptr) break;  // the threads started share the frames
        pool.threads[pool.threadCount++] = thread;
    }
    // Without any thread the frames would never be decoded.
    if (pool.threadCount == 0) failWithMessage(ExitMessage::allocateMemory);
}

const unsigned char* takeDecodedFrame(size_t* size) {
    FramePool& pool = framePool;
    AcquireSRWLockExclusive(&pool.lock);
    bool gaveBack = pool.readerHolds;
    pool.readerHolds = false;
    if (pool.nextToTake == pool.frames.count) {
        ReleaseSRWLockExclusive(&pool.lock);
        return nullptr;
    }
    FrameSlot& slot = pool.slots[pool.nextToTake % pool.slotCount];
    if (gaveBack) WakeAllConditionVariable(&pool.slotFree);
    while (!slot.ready) SleepConditionVariableSRW(&pool.frameReady, &pool.lock, INFINITE, 0);
    slot.ready = false;
    FrameFailure failure = slot.failure;
    unsigned long error = slot.failureError;
    uint32_t number = pool.nextToTake++;
    pool.readerHolds = true;
    ReleaseSRWLockExclusive(&pool.lock);
    if (failure == FrameFailure::unreadable) failWithSystemError(ExitMessage::readAttachedData, error);
    if (failure != FrameFailure::none) failWithMessage(ExitMessage::decodeAttachedData);
    *size = static_cast<size_t>(frameContentOf(pool.frames, number));
    return slot.content;
}

void stopFramePool() {
    FramePool& pool = framePool;
    // Every frame was handed out, so the threads are on their way out.
    AcquireSRWLockExclusive(&pool.lock);
    pool.readerHolds = false;
    ReleaseSRWLockExclusive(&pool.lock);
    WakeAllConditionVariable(&pool.slotFree);
    for (int index = 0; index < pool.threadCount; ++index) {
        WaitForSingleObject(pool.threads[index], INFINITE);
        CloseHandle(pool.threads[index]);
    }
    pool.threadCount = 0;
    for (FrameDecoder& decoder : pool.decoders) {
        ZSTD_freeDCtx(decoder.context);
        free(decoder.input);
        decoder = {nullptr, nullptr};
    }
    for (int index = 0; index < pool.slotCount; ++index) {
        free(pool.slots[index].content);
        pool.slots[index].content = nullptr;
    }
}
