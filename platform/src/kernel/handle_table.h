// The table behind HANDLE, HWND and SOCKET values: slots tagged with a generation.
//
// A value is a multiple of 4 that holds a slot index (bits 2 to 18, offset by a base so that no
// value is small) and the slot's generation (bits 19 to 31). Closing bumps the generation, so the
// value of a closed object stays unknown while its slot serves the next ones, and the table never
// runs out however many objects a long run creates. A freed slot waits in line until
// platform::held_back_handle_slots others are free before it is used again: a stale value then
// comes back only after at least that many times 8192 creations (over 8 million), not after a
// few thousand.
//
// Not locked: its owner guards it.
#pragma once

#include "platform/kernel.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace platform::detail {

template <typename T>
class handle_table {
public:
    // first_value is the value of slot 0 in its first generation (a multiple of 4 below 2^19).
    explicit handle_table(uint32_t first_value) : m_base(first_value >> 2) {}

    // Enters obj; its value, or 0 when every slot is live.
    uint32_t insert(std::shared_ptr<T> obj)
    {
        uint32_t index;
        if (m_free.size() >= platform::held_back_handle_slots || (m_free.size() > 0 && m_slots.size() >= max_slots())) {
            index = m_free.front();
            m_free.pop_front();
        } else if (m_slots.size() < max_slots()) {
            index = static_cast<uint32_t>(m_slots.size());
            m_slots.emplace_back();
        } else {
            return 0;
        }
        slot& s = m_slots[index];
        s.obj = std::move(obj);
        ++m_live;
        return value_of(index, s.generation);
    }

    // The object value names; null for a value never issued or closed.
    std::shared_ptr<T> find(uint32_t value) const
    {
        const slot* s = slot_of(value);
        return s ? s->obj : nullptr;
    }

    // Takes the object out (null when value names none); the caller decides where it is released.
    std::shared_ptr<T> erase(uint32_t value)
    {
        slot* s = slot_of(value);
        if (!s)
            return nullptr;
        std::shared_ptr<T> obj = std::move(s->obj);
        s->obj = nullptr;
        s->generation = (s->generation + 1) & generation_mask;
        --m_live;
        m_free.push_back(static_cast<uint32_t>(s - m_slots.data()));
        return obj;
    }

    // Calls f(value, obj) for every live object, in slot order.
    template <typename F>
    void for_each(F&& f) const
    {
        for (size_t i = 0; i < m_slots.size(); ++i)
            if (m_slots[i].obj)
                f(value_of(static_cast<uint32_t>(i), m_slots[i].generation), m_slots[i].obj);
    }

    // Live objects.
    size_t size() const { return m_live; }
    // Slots, live or free: what the table holds.
    size_t slots() const { return m_slots.size(); }

private:
    static constexpr unsigned index_bits = 17;
    static constexpr uint32_t index_mask = (1u << index_bits) - 1;
    static constexpr uint32_t generation_mask = (1u << (32 - 2 - index_bits)) - 1;
    // The top index field stays clear of 0xFFFFFF00 and above (INVALID_HANDLE_VALUE, pseudo
    // handles) in the last generation.
    static constexpr uint32_t last_index_field = 0x1FFC0;
    static_assert(((generation_mask << (index_bits + 2)) | ((last_index_field - 1) << 2)) < 0xFFFFFF00u);

    struct slot {
        std::shared_ptr<T> obj;
        uint32_t generation = 0;
    };

    size_t max_slots() const { return last_index_field - m_base; }
    uint32_t value_of(uint32_t index, uint32_t generation) const
    {
        return (generation << (index_bits + 2)) | ((index + m_base) << 2);
    }

    slot* slot_of(uint32_t value) { return const_cast<slot*>(std::as_const(*this).slot_of(value)); }
    const slot* slot_of(uint32_t value) const
    {
        if (value & 3u)
            return nullptr;
        const uint32_t field = (value >> 2) & index_mask;
        if (field < m_base || field - m_base >= m_slots.size())
            return nullptr;
        const slot& s = m_slots[field - m_base];
        if (!s.obj || s.generation != value >> (index_bits + 2))
            return nullptr;
        return &s;
    }

    const uint32_t m_base;
    std::vector<slot> m_slots;
    std::deque<uint32_t> m_free;  // oldest first
    size_t m_live = 0;
};

}  // namespace platform::detail
