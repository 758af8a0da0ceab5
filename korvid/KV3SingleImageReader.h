#pragma once
// Reader of one KV3 image of a container: decodes every band and leaves
// band selection to the reader base.

#include "korvid/KorvidSingleImageReaderBase.h"

namespace Brevant {

class KV3SingleImageReader : public KorvidSingleImageReaderBase {
public:
    KV3SingleImageReader() : KorvidSingleImageReaderBase(false) {}
    ~KV3SingleImageReader() override = default;
};

} // namespace Brevant
