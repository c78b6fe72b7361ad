// The run-time version query: the version this library was built as.
#include <vorn/vorn.h>

extern "C" {

const char* vorn_version(void) { return VORN_VERSION_STRING; }

uint32_t vorn_version_number(void) { return VORN_VERSION_NUMBER; }

} // extern "C"
