#pragma once
// Messages that count their own destruction, for reference-count tests.

#include <atomic>

#include "thead/LibapiMsg.h"

inline std::atomic<int> g_freedMessages{0};

class CountedMsg : public LibapiMsg {
public:
    int tag = 0;

protected:
    ~CountedMsg() override { ++g_freedMessages; }
};

inline CountedMsg* NewCountedMsg(int tag = 0) {
    CountedMsg* msg = new CountedMsg();
    msg->tag = tag;
    return msg;
}
