#pragma once
// Registers every reader of the library with the factory. Runs by itself when
// the library is loaded; calling it again does nothing.

namespace Brevant {

void registerAllFormats();

} // namespace Brevant
