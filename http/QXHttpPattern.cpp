/*
 * Compiles a pattern string into a flat list of nodes and matches it by backtracking. Parse turns
 * each literal, escape, abbreviation or bracket class into a Set node, which holds a 256-entry
 * character set and repeat bounds, and turns each brace into an Open or Close node numbered in the
 * order of the opening braces. MatchAt walks the nodes from a start position, recursing once per
 * node and trying each allowed run length. Open and Close nodes record capture bounds in vectors
 * that Search owns. Search tries each start position in turn, and SearchAll and First build on it.
 */
#include "QXHttpPattern.h"

#include <cctype>
#include <cstdint>

// A null pattern leaves the object invalid. On a parse failure the nodes built so far stay, but
// Search returns false before using them.
QXHttpPattern::QXHttpPattern(const char* pattern) {
    m_valid = pattern && Parse(pattern);
}

// Makes a set case-blind: whenever either case of an ASCII letter is in it, both are. Classes call
// it before negation, so [^a] excludes both 'a' and 'A'.
void QXHttpPattern::FoldCase(std::bitset<256>& set) {
    for (int c = 'a'; c <= 'z'; ++c) {
        int u = c - 'a' + 'A';
        if (set[c] || set[u]) {
            set.set(c);
            set.set(u);
        }
    }
}

static void AddRange(std::bitset<256>& set, int from, int to) {
    for (int c = from; c <= to; ++c)
        set.set(static_cast<size_t>(c));
}

// Adds the characters of an abbreviation letter to the set and returns true. For any other letter
// it returns false, and the caller treats the escape as a literal. repeat tells the caller that \w
// and \z stand for one or more characters rather than exactly one.
bool QXHttpPattern::Abbreviation(char c, std::bitset<256>& set, bool& repeat) {
    repeat = false;
    switch (c) {
    case 'a':
        AddRange(set, 'a', 'z');
        AddRange(set, 'A', 'Z');
        AddRange(set, '0', '9');
        return true;
    case 'b':
        set.set(' ');
        set.set('\t');
        return true;
    case 'c':
        AddRange(set, 'a', 'z');
        AddRange(set, 'A', 'Z');
        return true;
    case 'd':
        AddRange(set, '0', '9');
        return true;
    case 'h':
        AddRange(set, '0', '9');
        AddRange(set, 'a', 'f');
        AddRange(set, 'A', 'F');
        return true;
    case 'w':
        AddRange(set, 'a', 'z');
        AddRange(set, 'A', 'Z');
        repeat = true;
        return true;
    case 'z':
        AddRange(set, '0', '9');
        repeat = true;
        return true;
    default:
        return false;
    }
}

// Reads the class body up to the closing bracket and moves p past it. Returns false for an
// unterminated class, a trailing lone backslash, or a range whose end is below its start.
bool QXHttpPattern::ParseClass(const char*& p, std::bitset<256>& set) const {
    // p stands just after '['.
    bool negate = false;
    if (*p == '^') {
        negate = true;
        ++p;
    }
    // first lets a ']' straight after '[' or '[^' be a member instead of closing the class, so
    // []x] holds ']' and 'x'.
    bool first = true;
    while (*p && (*p != ']' || first)) {
        first = false;
        int lo;
        if (*p == '\\') {
            ++p;
            if (!*p)
                return false;
            // Inside a class the repeat flag of \w and \z is dropped: only their characters join
            // the set.
            bool repeat;
            if (Abbreviation(*p, set, repeat)) {
                ++p;
                continue;
            }
            // Escapes that are not abbreviations stand for themselves, except t, r and n, which
            // become tab, CR and LF.
            lo = static_cast<unsigned char>(*p == 't'   ? '\t'
                                            : *p == 'r' ? '\r'
                                            : *p == 'n' ? '\n'
                                                        : *p);
        } else {
            lo = static_cast<unsigned char>(*p);
        }
        ++p;
        // A '-' makes a range only when a character other than ']' follows it; in [a-] the '-' is
        // a member itself.
        if (*p == '-' && p[1] && p[1] != ']') {
            ++p;
            int hi;
            if (*p == '\\') {
                ++p;
                if (!*p)
                    return false;
            }
            // After a backslash, the range end is the raw character that follows.
            hi = static_cast<unsigned char>(*p);
            ++p;
            if (hi < lo)
                return false;
            AddRange(set, lo, hi);
        } else {
            set.set(static_cast<size_t>(lo));
        }
    }
    if (*p != ']')
        return false;
    ++p;
    FoldCase(set);
    if (negate)
        set.flip();
    return true;
}

// Appends one node per pattern element. Returns false for a stray '}', a repeat with nothing
// before it, a bad class or escape, or an unclosed '{'.
bool QXHttpPattern::Parse(const char* pattern) {
    std::vector<size_t> open;
    const char* p = pattern;
    while (*p) {
        Node node;
        bool quantifiable = true;
        char c = *p++;
        if (c == '{') {
            node.type = Node::Open;
            // The open stack pairs each '}' with the innermost unclosed '{'.
            node.group = m_groups++;
            open.push_back(node.group);
            m_nodes.push_back(node);
            // continue skips the repeat check, so a '+' right after a brace reaches the branch
            // below that rejects it.
            continue;
        }
        if (c == '}') {
            if (open.empty())
                return false;
            node.type = Node::Close;
            node.group = open.back();
            open.pop_back();
            m_nodes.push_back(node);
            continue;
        }
        if (c == '[') {
            if (!ParseClass(p, node.set))
                return false;
        } else if (c == '.') {
            node.set.set();
            node.set.reset('\r');
            node.set.reset('\n');
        } else if (c == '\\') {
            char e = *p++;
            if (!e)
                return false;
            bool repeat = false;
            if (e == 'n') {
                node.type = Node::Newline;
                // Line ends and quoted strings already match a variable length and take no repeat.
                quantifiable = false;
            } else if (e == 'q') {
                node.type = Node::Quoted;
                quantifiable = false;
            } else if (Abbreviation(e, node.set, repeat)) {
                // \w and \z keep min 1 and get an unbounded max.
                if (repeat)
                    node.max = SIZE_MAX;
            } else {
                node.set.set(static_cast<unsigned char>(e == 't' ? '\t' : e == 'r' ? '\r' : e));
                FoldCase(node.set);
            }
        } else if (c == '+' || c == '*' || c == '?') {
            return false; // a repeat with nothing before it
        } else {
            node.set.set(static_cast<unsigned char>(c));
            FoldCase(node.set);
        }
        // '+' keeps the node's min and lifts max, '*' drops min to 0 and lifts max, and '?' drops
        // min to 0 and keeps max. For "a?" that gives min 0, max 1; on \z, already unbounded, '?'
        // gives min 0 with no upper bound.
        if (*p == '+' || *p == '*' || *p == '?') {
            if (!quantifiable)
                return false;
            size_t min = node.min;
            node.min = *p == '+' ? min : 0;
            node.max = *p == '?' ? node.max : SIZE_MAX;
            ++p;
            // A second '?' makes the repeat lazy: MatchAt then tries the shortest run first.
            if (*p == '?') {
                node.lazy = true;
                ++p;
            }
        }
        m_nodes.push_back(node);
    }
    return open.empty();
}

// Matches the nodes from index onward at pos and, on success, sets end to where the match stopped.
// Recursion goes one level per node, so its depth is bounded by the node count.
bool QXHttpPattern::MatchAt(size_t index, const std::string& text, size_t pos,
                            std::vector<size_t>& starts, std::vector<size_t>& ends,
                            size_t& end) const {
    if (index == m_nodes.size()) {
        end = pos;
        return true;
    }
    const Node& node = m_nodes[index];
    const size_t len = text.size();
    switch (node.type) {
    case Node::Open: {
        // The old start is restored when the rest fails, so a failed branch leaves no capture
        // bound behind for the next try.
        size_t saved = starts[node.group];
        starts[node.group] = pos;
        if (MatchAt(index + 1, text, pos, starts, ends, end))
            return true;
        starts[node.group] = saved;
        return false;
    }
    case Node::Close: {
        size_t saved = ends[node.group];
        ends[node.group] = pos;
        if (MatchAt(index + 1, text, pos, starts, ends, end))
            return true;
        ends[node.group] = saved;
        return false;
    }
    case Node::Newline:
        // CR LF is tried first as one line end. If the rest fails there, a single CR or LF is
        // tried.
        if (pos + 1 < len && text[pos] == '\r' && text[pos + 1] == '\n' &&
            MatchAt(index + 1, text, pos + 2, starts, ends, end))
            return true;
        return pos < len && (text[pos] == '\n' || text[pos] == '\r') &&
               MatchAt(index + 1, text, pos + 1, starts, ends, end);
    case Node::Quoted: {
        if (pos >= len || (text[pos] != '"' && text[pos] != '\''))
            return false;
        // The closing quote is the next occurrence of the same quote character; nothing inside it
        // counts as an escape.
        size_t close = text.find(text[pos], pos + 1);
        return close != std::string::npos && MatchAt(index + 1, text, close + 1, starts, ends, end);
    }
    case Node::Set:
        break;
    }
    // Longest run of set characters, then try the continuation for each length.
    size_t run = 0;
    while (run < node.max && pos + run < len &&
           node.set[static_cast<unsigned char>(text[pos + run])])
        ++run;
    if (run < node.min)
        return false;
    if (node.lazy) {
        for (size_t n = node.min; n <= run; ++n)
            if (MatchAt(index + 1, text, pos + n, starts, ends, end))
                return true;
    } else {
        // Counts n from run down to min; writing n-- > min avoids wrapping below zero when min is
        // 0. For [0-9]+ on "123x", run is 3 and the rest of the pattern is tried after 3, 2 and 1
        // digits.
        for (size_t n = run + 1; n-- > node.min;)
            if (MatchAt(index + 1, text, pos + n, starts, ends, end))
                return true;
    }
    return false;
}

bool QXHttpPattern::Search(const std::string& text, std::vector<std::string>& captures, size_t from,
                           size_t* matchEnd) const {
    captures.clear();
    if (!m_valid)
        return false;
    // These vectors are shared across all start positions. Every failed branch restores them, so a
    // match sees only its own bounds.
    std::vector<size_t> starts(m_groups, 0), ends(m_groups, 0);
    // pos may equal text.size(), so a pattern that can match nothing still matches at the end of
    // the text.
    for (size_t pos = from; pos <= text.size(); ++pos) {
        size_t end = pos;
        if (MatchAt(0, text, pos, starts, ends, end)) {
            for (size_t g = 0; g < m_groups; ++g)
                captures.push_back(ends[g] >= starts[g]
                                       ? text.substr(starts[g], ends[g] - starts[g])
                                       : std::string());
            if (matchEnd)
                *matchEnd = end;
            return true;
        }
    }
    return false;
}

std::vector<std::string> QXHttpPattern::SearchAll(const std::string& text) const {
    std::vector<std::string> out;
    std::vector<std::string> caps;
    size_t from = 0;
    while (from <= text.size()) {
        size_t end = from;
        if (!Search(text, caps, from, &end))
            break;
        // A pattern without braces adds an empty string for each match.
        out.push_back(caps.empty() ? std::string() : caps[0]);
        // An empty match would leave end equal to from; stepping one character on keeps the loop
        // from finding it forever.
        from = end > from ? end : from + 1;
    }
    return out;
}

std::string QXHttpPattern::First(const std::string& text) const {
    std::vector<std::string> caps;
    // No match and a pattern without captures both give an empty string.
    if (!Search(text, caps) || caps.empty())
        return std::string();
    return caps[0];
}
