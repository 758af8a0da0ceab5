// Opens a Korvid file through the installed library and prints its size.
#include "korvid/KorvidImageReader.h"

#include "base/ReferenceCounted.h"
#include "base/Status.h"
#include "io/FileSpec.h"

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace Brevant;
    // Returns 2 when not given exactly one path, which keeps it apart from 1, used when the open
    // fails.
    if (argc != 2)
        return 2;
    // Called before any call that can report a status.
    BVStatusData::initialize();
    BVIReference<KorvidImageReader> reader(new KorvidImageReader());
    // A nonzero status from create means the open failed; its message goes to stderr.
    if (BV_STATUS st = reader->create(BVFileSpec(argv[1]), false, KorvidMemoryUsage::AUTO,
                                      KorvidStreamUsage::KEEP_OPEN)) {
        std::fprintf(stderr, "%s\n", getStatusMessage(st));
        return 1;
    }
    // Prints, for example, "640 x 480".
    std::printf("%u x %u\n", reader->getWidth(), reader->getHeight());
    return 0;
}
