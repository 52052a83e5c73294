// Flowchart check and DSP replay (placeholder until the image lands).
#include "engine/itopo.h"

int ITopo::simulateDsp() { return 0; }
int ITopo::replayDsp(unsigned, const uint8_t*, unsigned) { return 0; }
