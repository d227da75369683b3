// The option table that every folder reads, and the streams of the listing
// and the HEX file, which the driver opens and every writer writes.
#include "diagnostics/diagnostics.h"

int32_t OptionTable[32] = {};

FILE* ListingFile = nullptr;
FILE* HexFile = nullptr;
FILE* DebugFile = nullptr;

void ResetOptions() {
  for (int32_t& slot : OptionTable) slot = 0;
}
