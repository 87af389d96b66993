// For the layers whose heap holds zlib's inflate (every one but MS-DOS's):
// it is always at hand.
#include "platform/inflater.h"

const char* inflater_missing() {
    return nullptr;
}
