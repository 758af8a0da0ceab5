#pragma once
// Qt prints a few notices on every start that tell a user nothing they can
// act on (no runtime directory in the environment, a platform plugin that
// cannot pass size hints on). The window layer's message handler drops
// exactly these and passes every other message on.

#include <string_view>

namespace Brevant::Viewer {

bool isHarmlessStartupNotice(std::string_view message);

} // namespace Brevant::Viewer
