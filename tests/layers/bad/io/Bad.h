#pragma once
// Fixture: io/ may not reach up into core/.
#include "core/Scene.h"
#include "base/Status.h"
