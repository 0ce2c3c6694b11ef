#pragma once
// The plug-in interface the stage threads call, and the base every plug-in
// derives from.

#include <chrono>

class LibapiThread;
class LibapiMsg;

class IRunnable {
public:
    // -1 ends the message's handling on the hosting stage; any other value
    // lets the stage go on and is the plug-in's own.
    virtual int OnProcess(LibapiThread* thread, LibapiMsg* pMsg) = 0;
    // Called after OnProcess and after the sub-threads, before forwarding.
    virtual void OnProcessEnd(LibapiThread* thread, LibapiMsg* pMsg) = 0;
    virtual void OnProcessReserved(LibapiThread* thread, LibapiMsg* pMsg) = 0;

protected:
    // Plug-ins are never destroyed through the interface.
    ~IRunnable() = default;
};

class BaseRunnable : public IRunnable {
public:
    int OnProcess(LibapiThread*, LibapiMsg*) override { return 0; }
    void OnProcessEnd(LibapiThread*, LibapiMsg*) override {}
    void OnProcessReserved(LibapiThread*, LibapiMsg*) override {}

    void setStartTime() { m_startTime = std::chrono::steady_clock::now(); }

    std::chrono::steady_clock::time_point m_startTime{};
    std::chrono::steady_clock::time_point m_endTime{};
    double m_elapsedMs = 0.0;

protected:
    ~BaseRunnable() = default;
};
