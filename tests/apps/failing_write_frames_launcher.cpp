// The launcher whose writes fail, around a block large enough for the
// writer threads. A source of its own, so that its object alone depends on
// the block it links in.
#include "apps/failing_write_launcher.cpp"
