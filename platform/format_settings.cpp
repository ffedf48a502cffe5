/*
 * One settings object per process, built on first call.
 */
#include "platform/format_settings.h"

namespace oxel {

FormatSettings& DefaultFormatSettings() {
    static FormatSettings settings;
    return settings;
}

} // namespace oxel
