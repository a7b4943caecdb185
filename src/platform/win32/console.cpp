#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

void UseBinaryStandardInput() {
    ::_setmode(::_fileno(stdin), _O_BINARY);
}
