// Fuzz entry point: any bytes read as an MPEG-4 file by the box reader. What
// it reports must stay within what the bytes can hold.
//
// Built into the regression test that CI runs, and into a libFuzzer binary
// with the HALVANE_MP4_LIBFUZZER option (clang only).

#include "FuzzInvariant.h"
#include "Mp4BoxReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what, const uint8_t* data, size_t size) {
    FuzzInvariantBroken("MPEG-4 box reader", what, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Mp4Summary summary;
    const bool read = ReadMp4Summary(data, size, summary);
    if (summary.decoderConfig.size() > size)
        fail("decoder configuration larger than the input", data, size);
    if (!read)
        return 0;
    if (summary.majorBrand.size() != 0 && summary.majorBrand.size() != 4)
        fail("brand not of four characters", data, size);
    if (summary.hasTrack != (summary.trackCount != 0))
        fail("first track without a track count", data, size);
    if (summary.Mpeg4AudioType() > 95)
        fail("audio type beyond six bits", data, size);
    const uint32_t ms = summary.DurationInMilliseconds();
    if (summary.timeScale == 0 && ms != 0)
        fail("duration without a time scale", data, size);
    (void)summary.BitRate();
    return 0;
}
