/*
 * Puts the C runtime's stdin descriptor into untranslated mode, reporting -1 as false.
 */
#include "platform/binary_stdin.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

bool SetStdinBinary() { return _setmode(_fileno(stdin), _O_BINARY) != -1; }
