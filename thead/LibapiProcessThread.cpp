#include "thead/LibapiProcessThread.h"

#include <cstdio>

LibapiProcessThread::LibapiProcessThread(int id, const std::string& name, BaseRunnable* runnable)
    : LibapiThread(id, name, runnable) {}

LibapiProcessThread::~LibapiProcessThread() {
    // The body must be gone before the members it uses are.
    stop();
}

bool LibapiProcessThread::addSubThread(LibapiProcessThread* pSubThread) {
    if (pSubThread == nullptr) return false;
    // Every check reports, then any failed one refuses.
    bool refused = false;
    const std::string subName = pSubThread->getName();
    for (const LibapiProcessThread* sub : m_subThreads) {
        if (sub->getId() == pSubThread->getId() || sub->getName() == subName) {
            std::printf("%s 添加重名子线程 %s\n", m_name.c_str(), subName.c_str());
            refused = true;
        }
    }
    if (pSubThread->m_parent != nullptr) {
        std::printf("%s pSubThread->m_parent != nullptr %s\n", m_name.c_str(), subName.c_str());
        refused = true;
    }
    // A stage that waits for itself or for one of its parents never gets
    // its flag set.
    for (const LibapiProcessThread* up = this; up != nullptr; up = up->m_parent) {
        if (up == pSubThread) {
            std::printf("%s pSubThread == this || ancestor %s\n", m_name.c_str(),
                        subName.c_str());
            refused = true;
            break;
        }
    }
    if (refused) return false;
    m_subThreads.push_back(pSubThread);
    {
        std::lock_guard<std::mutex> lock(m_subMutex);
        m_subThreadDone.push_back({pSubThread->getId(), false});
    }
    pSubThread->m_parent = this;
    return true;
}

bool LibapiProcessThread::setParent(LibapiProcessThread* parent) {
    // addSubThread sets m_parent when it accepts this stage.
    return parent != nullptr && parent->addSubThread(this);
}

void LibapiProcessThread::addNextThread(LibapiProcessThread* next) {
    m_nextThreads.push_back(next);
}

void LibapiProcessThread::resetSubThreadDone() {
    std::lock_guard<std::mutex> lock(m_subMutex);
    for (SubThreadDone& entry : m_subThreadDone) entry.done = false;
}

void LibapiProcessThread::setSubThreadDone(LibapiProcessThread* pSubThread) {
    if (pSubThread == nullptr) return;
    const int32_t id = pSubThread->getId();
    {
        // Under the waiter's mutex, so the flag cannot fall between the
        // parent's test and its wait.
        std::lock_guard<std::mutex> waitLock(m_mutex);
        std::lock_guard<std::mutex> lock(m_subMutex);
        for (SubThreadDone& entry : m_subThreadDone) {
            if (entry.id == id) {
                entry.done = true;
                break;
            }
        }
    }
    m_cond.notify_all();
}

bool LibapiProcessThread::isAllSubThreadDone() {
    std::lock_guard<std::mutex> lock(m_subMutex);
    for (const SubThreadDone& entry : m_subThreadDone) {
        if (!entry.done) return false;
    }
    return true;
}

bool LibapiProcessThread::handOver(LibapiProcessThread* to, LibapiMsg* pMsg) {
    pMsg->AddRef();
    bool accepted = false;
    // A push that throws counts as refused.
    guardedCall("push", [&] { accepted = to->push(pMsg); });
    if (!accepted) pMsg->Release();  // our own reference keeps it alive
    return accepted;
}

void LibapiProcessThread::handOverToSubThreads(LibapiMsg* pMsg) {
    if (m_subThreads.empty()) return;
    for (LibapiProcessThread* sub : m_subThreads) {
        if (!handOver(sub, pMsg)) setSubThreadDone(sub);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return isAllSubThreadDone() || m_stop; });
}

void LibapiProcessThread::forward(LibapiMsg* pMsg) {
    const int n = static_cast<int>(m_nextThreads.size());
    if (n == 0) return;
    handOver(m_nextThreads[n == 1 ? 0 : m_nextIndex % n], pMsg);
    if (n > 1) {
        ++m_nextIndex;
        if (m_nextIndex == n) m_nextIndex = 0;
    }
}

void LibapiProcessThread::reportToParent() {
    if (m_parent == nullptr) return;
    m_parent->setSubThreadDone(this);
    m_parent->notify();
}

void LibapiProcessThread::run() {
    while (!m_stop) {
        waitWhilePaused();
        if (m_stop) break;
        if (!m_queue) break;  // inert stage: its queue could not be made

        LibapiMsg* pMsg = nullptr;
        m_queue->pop(pMsg, &m_stop);
        if (pMsg == nullptr) {
            if (m_queue->isClosed()) break;  // unbound: nothing will come
            continue;                        // woken by a stop request
        }

        BaseRunnable* const runnable = plugin();
        // A plug-in that throws ends the message's handling here, as -1 does.
        bool goOn = true;
        if (runnable != nullptr) {
            runnable->setStartTime();
            int r = 0;
            goOn = guardedCall("OnProcess", [&] { r = runnable->OnProcess(this, pMsg); }) &&
                   r != -1;
        }
        if (goOn) {
            resetSubThreadDone();
            handOverToSubThreads(pMsg);
            if (runnable != nullptr) {
                goOn = guardedCall("OnProcessEnd", [&] { runnable->OnProcessEnd(this, pMsg); });
            }
            if (goOn) forward(pMsg);
        }
        // Also after -1 or an exception, so a parent never waits for ever.
        reportToParent();
        if (pMsg->Release() == 0) pMsg->Free();
    }
    m_pause = false;
    m_stop = false;
}
