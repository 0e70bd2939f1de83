#pragma once
// The decoded archive, read strictly in order from the embedded payload block
// through launcherState.payloadStream.
#include <cstdint>

// Checks the magic, allocates the window and creates the decoder.
void openPayloadStream();

// Copies exactly `count` further decoded bytes to `destination`, or ends the process.
void readPayload(void* destination, uint64_t count);

void closePayloadStream();
