/* The peer of the `vorn info` benchmark: a program that starts, links the
 * same libraries as vorn (libvorn.so.2 and what it needs) and ends. */
#include <vorn/vorn.h>

int main(void) { return vorn_version_number() == 0; }
