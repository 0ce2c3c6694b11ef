#include "thead/LibapiProcessThread.h"

#include <algorithm>
#include <cstdio>

namespace {

// Guards the links of every stage. Never destroyed: stages may go at unload
// after other statics have.
std::mutex& linkMutex() {
    static auto* m = new std::mutex();
    return *m;
}

}  // namespace

LibapiProcessThread::LibapiProcessThread(int id, const std::string& name, BaseRunnable* runnable)
    : LibapiThread(id, name, runnable) {}

LibapiProcessThread::~LibapiProcessThread() {
    // The body must be gone before the members it uses are.
    stop();
    unlink();
}

void LibapiProcessThread::unlink() {
    std::lock_guard<std::mutex> links(linkMutex());
    if (m_parent != nullptr) {
        LibapiProcessThread* const parent = m_parent;
        {
            std::lock_guard<std::mutex> waitLock(parent->m_mutex);
            std::lock_guard<std::mutex> lock(parent->m_subMutex);
            // The two arrays run in parallel; the entry at this stage's place is its own.
            auto& subs = parent->m_subThreads;
            const auto it = std::find(subs.begin(), subs.end(), this);
            if (it != subs.end()) {
                parent->m_subThreadDone.erase(parent->m_subThreadDone.begin() + (it - subs.begin()));
                subs.erase(it);
            }
        }
        // A parent waiting for this stage now finds it done.
        parent->m_cond.notify_all();
        m_parent = nullptr;
    }
    for (LibapiProcessThread* sub : m_subThreads) sub->m_parent = nullptr;
    m_subThreads.clear();
    {
        std::lock_guard<std::mutex> lock(m_subMutex);
        m_subThreadDone.clear();
    }
    for (LibapiProcessThread* previous : m_previousThreads) {
        if (previous == this) continue;
        // The rotation goes on with the stage that would have been next.
        auto& next = previous->m_nextThreads;
        const int32_t before = static_cast<int32_t>(
            std::count(next.begin(), next.begin() + std::min<size_t>(previous->m_nextIndex, next.size()), this));
        next.erase(std::remove(next.begin(), next.end(), this), next.end());
        previous->m_nextIndex -= before;
        if (previous->m_nextIndex >= static_cast<int32_t>(next.size())) previous->m_nextIndex = 0;
    }
    m_previousThreads.clear();
    for (LibapiProcessThread* next : m_nextThreads) {
        auto& previous = next->m_previousThreads;
        previous.erase(std::remove(previous.begin(), previous.end(), this), previous.end());
    }
    m_nextThreads.clear();
}

LibapiProcessThread* LibapiProcessThread::getParent() const {
    std::lock_guard<std::mutex> links(linkMutex());
    return m_parent;
}

std::vector<LibapiProcessThread*> LibapiProcessThread::getNextThreads() const {
    std::lock_guard<std::mutex> links(linkMutex());
    return m_nextThreads;
}

bool LibapiProcessThread::addSubThread(LibapiProcessThread* pSubThread) {
    if (pSubThread == nullptr) return false;
    std::lock_guard<std::mutex> links(linkMutex());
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
    if (next == nullptr) return;
    std::lock_guard<std::mutex> links(linkMutex());
    m_nextThreads.push_back(next);
    next->m_previousThreads.push_back(this);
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
    {
        std::lock_guard<std::mutex> links(linkMutex());
        if (m_subThreads.empty()) return;
        for (LibapiProcessThread* sub : m_subThreads) {
            if (!handOver(sub, pMsg)) setSubThreadDone(sub);
        }
    }
    // Not under the links' mutex: a sub-thread that goes meanwhile must be
    // able to unlink itself, which ends this wait.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return isAllSubThreadDone() || m_stop; });
}

void LibapiProcessThread::forward(LibapiMsg* pMsg) {
    std::lock_guard<std::mutex> links(linkMutex());
    const int n = static_cast<int>(m_nextThreads.size());
    if (n == 0) return;
    handOver(m_nextThreads[n == 1 ? 0 : m_nextIndex % n], pMsg);
    if (n > 1) {
        ++m_nextIndex;
        if (m_nextIndex == n) m_nextIndex = 0;
    }
}

void LibapiProcessThread::reportToParent() {
    std::lock_guard<std::mutex> links(linkMutex());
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
