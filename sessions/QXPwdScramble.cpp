#include "QXPwdScramble.h"

#include "QXWinUtilFunc.h"

namespace QXPwdScramble {

QXString MakeScrambleKey(const QXString& sessionKey) {
    QXString key = sessionKey.IsNull() ? QXString(L"") : sessionKey;
    key.Remove(L"sfw_");
    key.Remove(L"SFW_");
    return key;
}

bool CanStore(const QXString& plain) {
    for (wchar_t c : plain.Std())
        if (static_cast<unsigned long>(c) >= 0x100)
            return false;
    return true;
}

bool Encrypt(const QXString& key, const QXString& plain, QXString& stored) {
    stored = QXString(L"");
    if (key.IsEmpty() || !CanStore(plain))
        return false;
    const std::wstring& k = key.Std();
    std::wstring units = plain.Std();
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<wchar_t>(static_cast<unsigned>(units[i]) ^
                                        static_cast<unsigned>(k[i % k.size()]));
    stored = CQXWinUtilFunc::PercentEncode(units.data(), units.size());
    return true;
}

QXString Decrypt(const QXString& key, const QXString& stored) {
    if (key.IsEmpty())
        return QXString(L"");
    const std::wstring& k = key.Std();
    std::wstring units = CQXWinUtilFunc::PercentDecode(stored);
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<wchar_t>(static_cast<unsigned>(units[i]) ^
                                        static_cast<unsigned>(k[i % k.size()]));
    return QXString(units);
}

} // namespace QXPwdScramble
