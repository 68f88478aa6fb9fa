#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace tessavo::compare {

// A growable array in fixed blocks: growing never copies what is stored, and never
// holds much more than it needs, so that a million records fit without the brief
// double size of a reallocating vector.
template <typename T, size_t BlockSize = 16384>
class ChunkedArray {
public:
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    T& push_back(const T& value)
    {
        if (m_size == m_blocks.size() * BlockSize)
            m_blocks.push_back(std::make_unique_for_overwrite<T[]>(BlockSize));
        T& slot = m_blocks[m_size / BlockSize][m_size % BlockSize];
        slot = value;
        ++m_size;
        return slot;
    }
    T& operator[](size_t i) { return m_blocks[i / BlockSize][i % BlockSize]; }
    const T& operator[](size_t i) const { return m_blocks[i / BlockSize][i % BlockSize]; }

    size_t memoryBytes() const
    {
        return m_blocks.size() * BlockSize * sizeof(T) + m_blocks.capacity() * sizeof(void*);
    }

private:
    std::vector<std::unique_ptr<T[]>> m_blocks;
    size_t m_size = 0;
};

}  // namespace tessavo::compare
