#pragma once
// Reader of one KV4 image of a container (also of every overview image).
// Requests for some bands, in any order, are decoded as asked: the decoder
// tool decodes only the named bands, adds bands 0 to 2 of a YIQ image when
// only some of them are named (the inverse transform needs all three) and
// refuses a band named twice (2026).

#include "korvid/KorvidSingleImageReaderBase.h"

namespace Brevant {

class KV4SingleImageReader : public KorvidSingleImageReaderBase {
public:
    KV4SingleImageReader() : KorvidSingleImageReaderBase(true) {}
    ~KV4SingleImageReader() override = default;
};

} // namespace Brevant
