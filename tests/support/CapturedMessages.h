// Collects every message that the message manager delivers while an object
// of this class lives, and restores the empty display callback afterwards.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "DisplayMng.h"

// One delivered message: its level and its whole text.
struct CapturedMessage {
    int level;
    std::wstring text;

    bool operator==(const CapturedMessage& o) const { return level == o.level && text == o.text; }
    bool operator!=(const CapturedMessage& o) const { return !(*this == o); }
};

inline void PrintTo(const CapturedMessage& m, std::ostream* os)
{
    *os << "{" << m.level << ", " << ::testing::PrintToString(m.text) << "}";
}

class CapturedMessages {
public:
    using Message = CapturedMessage;

    CapturedMessages()
    {
        all().clear();
        DisplayMng::getInstance()->displayCallback = &CapturedMessages::collect;
    }
    ~CapturedMessages()
    {
        DisplayMng::getInstance()->displayCallback = nullptr;
        all().clear();
    }
    CapturedMessages(const CapturedMessages&) = delete;
    CapturedMessages& operator=(const CapturedMessages&) = delete;

    const std::vector<Message>& messages() const { return all(); }
    void clear() { all().clear(); }

    // The messages at levels other than the verbose progress levels.
    std::vector<Message> reports() const
    {
        std::vector<Message> out;
        for (const Message& m : all())
            if (m.level < Verbose1 || m.level > Verbose3)
                out.push_back(m);
        return out;
    }

    bool logged(int level, const std::wstring& text) const
    {
        for (const Message& m : all())
            if (m.level == level && m.text == text)
                return true;
        return false;
    }

    // The callback itself, for tests that install it through another path.
    static void collect(int level, const wchar_t* text) { all().push_back({level, text}); }

private:
    static std::vector<Message>& all()
    {
        static std::vector<Message> collected;
        return collected;
    }
};

// Fixture of the suites whose tests check the messages they cause.
class MessageCaptureTest : public ::testing::Test {
protected:
    CapturedMessages captured;
};
