// For layers without a look-ahead (MS-DOS, Windows, the page): the scan
// reads every window itself.
#include "patch/known_windows.h"

bool follow_look_ahead(const patch_plan& /*plan*/, scan_run* /*run*/) {
    return false;
}
