#pragma once
// Thin containers over the standard library and the scoped lock.
// QXArray and QXMap have no lock: their owners lock around them.
// QXList and QXFlexBuffer carry their own lock and may be used from any thread.
// Containers of pointers never delete their elements; the owner does.

#include "QXPlatform.h"

#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <vector>

template <class T> class QXArray : public std::vector<T> {
public:
    using std::vector<T>::vector;
    virtual ~QXArray() = default;
    size_t GetCount() const { return this->size(); }
    void Add(const T& v) { this->push_back(v); }
    void RemoveAll() { this->clear(); }
};

template <class K, class V> class QXMap : public std::map<K, V> {
public:
    using std::map<K, V>::map;
    virtual ~QXMap() = default;
    // Reports whether the key is present and copies its value; never inserts.
    bool Lookup(const K& key, V& value) const {
        auto it = this->find(key);
        if (it == this->end())
            return false;
        value = it->second;
        return true;
    }
    bool Contains(const K& key) const { return this->find(key) != this->end(); }
    void SetAt(const K& key, const V& value) { (*this)[key] = value; }
    bool RemoveKey(const K& key) { return this->erase(key) > 0; }
    size_t GetCount() const { return this->size(); }
    void RemoveAll() { this->clear(); }
};

// Doubly linked list with its own mutex; each operation holds it for its own duration.
template <class T> class QXList {
public:
    virtual ~QXList() = default;
    void AddTail(const T& v) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_list.push_back(v);
    }
    size_t GetCount() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_list.size();
    }
    // Copies the front element; false when the list is empty.
    bool GetHead(T& out) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_list.empty())
            return false;
        out = m_list.front();
        return true;
    }
    void RemoveHead() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_list.empty())
            m_list.pop_front();
    }
    void RemoveAll() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_list.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::list<T> m_list;
};

// Growable byte buffer; every append and every read of length or capacity runs
// under the buffer's lock. One byte past the data always stays free, so the
// contents can be terminated for use as text.
template <class T = unsigned char> class QXFlexBuffer {
public:
    explicit QXFlexBuffer(size_t growStep = 4096) : m_growStep(growStep ? growStep : 4096) {}
    virtual ~QXFlexBuffer() { delete[] m_data; }
    QXFlexBuffer(const QXFlexBuffer&) = delete;
    QXFlexBuffer& operator=(const QXFlexBuffer&) = delete;

    void Append(const T* bytes, size_t n) {
        std::lock_guard<qxplat::CriticalSection> lock(m_lock);
        if (m_capacity - m_length < m_growStep + n) {
            size_t cap = m_capacity + m_growStep + n;
            T* block = new T[cap];
            if (m_length)
                memcpy(block, m_data, m_length * sizeof(T));
            delete[] m_data;
            m_data = block;
            m_capacity = cap;
        }
        if (n)
            memcpy(m_data + m_length, bytes, n * sizeof(T));
        m_length += n;
        m_data[m_length] = T(); // the spare element keeps the data terminated
    }
    size_t GetLength() const {
        std::lock_guard<qxplat::CriticalSection> lock(m_lock);
        return m_length;
    }
    size_t GetCapacity() const {
        std::lock_guard<qxplat::CriticalSection> lock(m_lock);
        return m_capacity;
    }
    const T* GetData() const { return m_data; }
    void Reset() {
        std::lock_guard<qxplat::CriticalSection> lock(m_lock);
        m_length = 0;
        if (m_data)
            m_data[0] = T();
    }

private:
    T* m_data = nullptr;
    mutable qxplat::CriticalSection m_lock;
    size_t m_length = 0;
    size_t m_capacity = 0;
    size_t m_growStep;
};

// Enters a critical section for the lifetime of the object.
class CQXAutoCriticalLock {
public:
    explicit CQXAutoCriticalLock(qxplat::CriticalSection* cs) : m_cs(cs) {
        if (m_cs)
            m_cs->lock();
    }
    virtual ~CQXAutoCriticalLock() {
        if (m_cs)
            m_cs->unlock();
    }
    CQXAutoCriticalLock(const CQXAutoCriticalLock&) = delete;
    CQXAutoCriticalLock& operator=(const CQXAutoCriticalLock&) = delete;

private:
    qxplat::CriticalSection* m_cs;
};
