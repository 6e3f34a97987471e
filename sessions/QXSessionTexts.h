#pragma once
// Texts that one window shows and another names: a message that tells the user
// which button to press says the button's own text.

namespace qxtext {
// The launcher's button that opens the session dialog for the selected session.
inline constexpr const wchar_t* kChangeSession = L"Change Session";
} // namespace qxtext
