#pragma once
// QXHttpPattern: the small matcher the HTTP transport uses to pick values out of raw
// response headers. A pattern matches anywhere in the text; curly braces mark the
// parts returned as captures. Understood: literals, "." (any character but a line
// end), [classes] with ranges and a leading ^, the repeats + * ? and their lazy
// forms +? *? ??, backslash escapes, and the abbreviations
//   \a [a-zA-Z0-9]  \b [ \t]  \c [a-zA-Z]  \d [0-9]  \h [0-9a-fA-F]
//   \n CR, or an optional CR and LF  \q a single- or double-quoted string
//   \w [a-zA-Z]+  \z [0-9]+
// Letters match without regard to case (header names are case-insensitive).
// The matcher recurses once per pattern element, never per text character, so a
// long header line cannot exhaust the stack. Immutable after construction: any
// thread may use one instance.

#include <bitset>
#include <string>
#include <vector>

class QXHttpPattern {
public:
    explicit QXHttpPattern(const char* pattern);
    virtual ~QXHttpPattern() = default;

    bool IsValid() const { return m_valid; }
    size_t GetCaptureCount() const { return m_groups; }

    // First match starting at or after `from`: the captures in the order of their
    // opening braces, and the end of the match. False when nothing matches.
    bool Search(const std::string& text, std::vector<std::string>& captures, size_t from = 0,
                size_t* matchEnd = nullptr) const;
    // The first capture of every non-overlapping match, in text order.
    std::vector<std::string> SearchAll(const std::string& text) const;
    // The first capture of the first match; "" when there is none.
    std::string First(const std::string& text) const;

private:
    struct Node {
        enum Type { Set, Newline, Quoted, Open, Close } type = Set;
        std::bitset<256> set;
        size_t min = 1;
        size_t max = 1; // SIZE_MAX: no limit
        bool lazy = false;
        size_t group = 0;
    };

    bool Parse(const char* pattern);
    bool ParseClass(const char*& p, std::bitset<256>& set) const;
    static bool Abbreviation(char c, std::bitset<256>& set, bool& repeat);
    static void FoldCase(std::bitset<256>& set);
    bool MatchAt(size_t node, const std::string& text, size_t pos, std::vector<size_t>& starts,
                 std::vector<size_t>& ends, size_t& end) const;

    std::vector<Node> m_nodes;
    size_t m_groups = 0;
    bool m_valid = false;
};
