/*
 * Reports success without touching stdin, as there is no mode to switch.
 */
#include "platform/binary_stdin.h"

bool SetStdinBinary() { return true; }
