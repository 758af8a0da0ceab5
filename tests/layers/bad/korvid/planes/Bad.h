#pragma once
// Fixture: plane stores sit below the decoder.
#include "korvid/decode/KV3DecoderTool.h"
