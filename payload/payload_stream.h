#pragma once
// The decoded archive, read strictly in order from the embedded payload block
// through launcherState.payloadStream.
#include <cstdint>

// Checks the magic, allocates the window and creates the decoder.
void openPayloadStream();

// Copies exactly `count` further decoded bytes to `destination`, or ends the process.
void readPayload(void* destination, uint64_t count);

// After the archive's end marker: decodes the frame to its end, so that its
// checksum is verified, and ends the process when it holds anything more.
void finishPayloadStream();

void closePayloadStream();
