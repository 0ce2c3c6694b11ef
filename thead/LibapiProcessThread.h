#pragma once
// One pipeline stage: pops a message, lets the plug-in process it, hands it
// to the sub-threads and waits for them, lets the plug-in finish, forwards it
// to the next stage (in rotation), reports to the parent and drops its
// reference.

#include <vector>

#include "thead/LibapiThread.h"

class LibapiProcessThread : public LibapiThread {
public:
    struct SubThreadDone {
        int32_t id;
        bool done;
    };

    // The plug-in is a BaseRunnable (or null); the stage does not own it.
    LibapiProcessThread(int id, const std::string& name, BaseRunnable* runnable);
    // Stops the body, then unlinks the stage from its parent, its sub-threads
    // and the stages on either side of it, so that none of them reaches it
    // afterwards; a parent waiting for it no longer does.
    ~LibapiProcessThread() override;

    // Refuses (false, with a line on standard output for each reason) a null
    // sub-thread, a duplicate id or name, a sub-thread that already has a
    // parent, and this stage itself or one of its parents.
    bool addSubThread(LibapiProcessThread* pSubThread);
    // Takes the parent only when the parent accepted this stage.
    bool setParent(LibapiProcessThread* parent);
    void addNextThread(LibapiProcessThread* next);

    void resetSubThreadDone();
    void setSubThreadDone(LibapiProcessThread* pSubThread);
    bool isAllSubThreadDone();

    LibapiProcessThread* getParent() const;
    std::vector<LibapiProcessThread*> getNextThreads() const;

protected:
    void run() override;

private:
    // AddRef and push; a refused push takes its reference back.
    bool handOver(LibapiProcessThread* to, LibapiMsg* pMsg);
    void handOverToSubThreads(LibapiMsg* pMsg);
    void forward(LibapiMsg* pMsg);
    void reportToParent();

    BaseRunnable* plugin() const { return static_cast<BaseRunnable*>(m_runnable); }

    void unlink();

    // The links (parent, sub-threads, next stages and the stages this one is
    // a next stage of) are guarded by one process-wide mutex, since a link
    // joins two stages and either may go while the other uses it.
    LibapiProcessThread* m_parent = nullptr;
    std::vector<LibapiProcessThread*> m_subThreads;
    std::vector<SubThreadDone> m_subThreadDone;
    std::vector<LibapiProcessThread*> m_nextThreads;
    int32_t m_nextIndex = 0;
    std::mutex m_subMutex;
    std::vector<LibapiProcessThread*> m_previousThreads;
};
