#include "platform/console.hpp"

void UseBinaryStandardInput() {
    // POSIX streams never translate line ends.
}
