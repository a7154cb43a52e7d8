// The HART field devices behind a fake parent's HartCommand: a table of devices by module, channel
// and polling address answering the tunnel's hexadecimal frames (commands 0 by short and long
// frame, 6, 13, 20, and any other from a per-command table), with faults per device and per
// exchange. Frames are built here from scratch, independently of the system's frame code.
//
//     fake_field_devices devices;
//     devices.add({.module = 0, .channel = 1, .pollAddress = 0, .manufacturer = 0x26, ...});
//     devices.next_faults({field_fault::none, field_fault::nobody});   // 1st passes, 2nd "ERR"
//     HRESULT hr = devices.exchange(0, 1, "0280000082", answer);
#pragma once

#include "platform/types.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vkq::test {

enum class field_fault {
    none,
    nobody,              // nobody answers: the terminal reports an error (E_FAIL)
    short_answer,        // the answer is cut to shortLength bytes
    reversed_id_only,    // a long frame is answered only when it names the id bytes reversed
    silent_after_6,      // answers until a command 6 was answered, then nothing more
};

// A device's answer to one command of the table: the two status bytes and the data; byteCount
// above 0 replaces the byte count the frame would carry.
struct field_answer {
    uint8_t status1 = 0;
    uint8_t status2 = 0;
    std::vector<uint8_t> data;
    int byteCount = -1;
};

struct fake_field_device {
    uint8_t module = 0;
    uint8_t channel = 0;
    uint8_t pollAddress = 0;
    uint8_t manufacturer = 0x26;
    uint8_t deviceType = 0x06;
    uint32_t deviceId = 0x010203;
    uint8_t universalRevision = 7;
    uint8_t deviceRevision = 3;
    uint8_t softwareRevision = 2;
    uint8_t hardwareRevision = 1;
    uint8_t physicalSignalling = 0;
    uint8_t flags = 0;
    std::string tag = "PT-101";                  // command 13, 8 packed characters
    std::string longTag = "Pressure line one";   // command 20, up to 32 characters
    field_fault fault = field_fault::none;
    size_t shortLength = 0;                      // short_answer: 0 cuts the last 3 bytes
    std::map<uint8_t, field_answer> answers;     // commands beyond 0, 6, 13 and 20
    bool silenced = false;                       // set by silent_after_6
};

class fake_field_devices {
public:
    void add(const fake_field_device& device)
    {
        std::lock_guard lock(m_lock);
        m_devices.push_back(device);
    }
    // Faults for the next exchanges, one each, in order (none lets one pass); they come on top
    // of each device's own fault.
    void next_faults(std::initializer_list<field_fault> faults)
    {
        std::lock_guard lock(m_lock);
        m_nextFaults.assign(faults.begin(), faults.end());
    }
    // The exchanges of this command wait in exchange until release (or until timeout ms).
    void hold(int command)
    {
        std::lock_guard lock(m_lock);
        m_holdCommand = command;
        m_held = false;
        m_released = false;
    }
    bool wait_held(int timeoutMs)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_held; });
    }
    void release()
    {
        std::lock_guard lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    // No devices, faults or hold any more.
    void reset()
    {
        std::lock_guard lock(m_lock);
        m_devices.clear();
        m_nextFaults.clear();
        m_holdCommand = -1;
    }
    fake_field_device device(size_t index) const
    {
        std::lock_guard lock(m_lock);
        return m_devices.at(index);
    }
    size_t exchanges() const
    {
        std::lock_guard lock(m_lock);
        return m_exchanges;
    }

    // One tunnel exchange: the request frame as hexadecimal text in, the answer frame out.
    // E_FAIL when nobody answers (as the terminal's "ERR"), also for a frame that is not a HART
    // request.
    HRESULT exchange(uint8_t module, uint8_t channel, const std::string& hex, std::string& answer)
    {
        std::unique_lock lock(m_lock);
        ++m_exchanges;
        std::vector<uint8_t> frame;
        if (!from_hex(hex, frame) || frame.size() < 5)
            return E_FAIL;
        const bool longFrame = frame[0] == 0x82;
        const size_t head = longFrame ? 8 : 4;
        if ((frame[0] != 0x02 && !longFrame) || frame.size() < head + 1)
            return E_FAIL;
        const uint8_t command = frame[head - 2];
        if (command == m_holdCommand) {
            m_held = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_released; });
        }
        field_fault once = field_fault::none;
        if (!m_nextFaults.empty()) {
            once = m_nextFaults.front();
            m_nextFaults.pop_front();
        }
        fake_field_device* device = find(module, channel, frame, longFrame, once == field_fault::reversed_id_only);
        if (!device || once == field_fault::nobody || device->fault == field_fault::nobody || device->silenced)
            return E_FAIL;
        std::vector<uint8_t> data = std::vector<uint8_t>(frame.begin() + static_cast<std::ptrdiff_t>(head),
                                                         frame.end() - 1);
        std::vector<uint8_t> response = respond(*device, longFrame, frame, command, data);
        if (once == field_fault::short_answer || device->fault == field_fault::short_answer)
            response.resize(device->shortLength ? std::min(response.size(), device->shortLength) : response.size() - 3);
        if (command == 6 && device->fault == field_fault::silent_after_6)
            device->silenced = true;
        answer = to_hex(response);
        return S_OK;
    }

    // Packed ASCII of text padded with spaces (or cut) to characters, a multiple of 4.
    static std::vector<uint8_t> pack(const std::string& text, size_t characters)
    {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < characters; i += 4) {
            uint32_t group = 0;
            for (size_t j = 0; j < 4; ++j) {
                char c = i + j < text.size() ? text[i + j] : ' ';
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
                group = (group << 6) | (static_cast<uint32_t>(static_cast<unsigned char>(c)) & 0x3F);
            }
            out.push_back(static_cast<uint8_t>(group >> 16));
            out.push_back(static_cast<uint8_t>(group >> 8));
            out.push_back(static_cast<uint8_t>(group));
        }
        return out;
    }
    static std::string to_hex(const std::vector<uint8_t>& bytes)
    {
        static const char digits[] = "0123456789ABCDEF";
        std::string text;
        for (uint8_t b : bytes) {
            text.push_back(digits[b >> 4]);
            text.push_back(digits[b & 0x0F]);
        }
        return text;
    }
    static bool from_hex(const std::string& text, std::vector<uint8_t>& out)
    {
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            return -1;
        };
        if (text.size() % 2 != 0)
            return false;
        out.clear();
        for (size_t i = 0; i < text.size(); i += 2) {
            const int high = nibble(text[i]);
            const int low = nibble(text[i + 1]);
            if (high < 0 || low < 0)
                return false;
            out.push_back(static_cast<uint8_t>(high << 4 | low));
        }
        return true;
    }

private:
    static bool names_id(const fake_field_device& device, const std::vector<uint8_t>& frame, bool reversed)
    {
        const uint8_t id0 = static_cast<uint8_t>(device.deviceId >> 16);
        const uint8_t id1 = static_cast<uint8_t>(device.deviceId >> 8);
        const uint8_t id2 = static_cast<uint8_t>(device.deviceId);
        if (reversed)
            return frame[3] == id2 && frame[4] == id1 && frame[5] == id0;
        return frame[3] == id0 && frame[4] == id1 && frame[5] == id2;
    }
    // The device the frame addresses: by polling address, or by long address (the id bytes as
    // they are, or only reversed for a device that answers only its reversed id).
    fake_field_device* find(uint8_t module, uint8_t channel, const std::vector<uint8_t>& frame, bool longFrame,
                            bool reversedOnce)
    {
        for (fake_field_device& device : m_devices) {
            if (device.module != module || device.channel != channel)
                continue;
            if (!longFrame) {
                if ((frame[1] & 0x3F) == device.pollAddress)
                    return &device;
                continue;
            }
            const bool reversedOnly = reversedOnce || device.fault == field_fault::reversed_id_only;
            if ((frame[1] & 0x3F) == (device.manufacturer & 0x3F) && frame[2] == device.deviceType &&
                names_id(device, frame, reversedOnly))
                return &device;
        }
        return nullptr;
    }
    static std::vector<uint8_t> respond(fake_field_device& device, bool longFrame, const std::vector<uint8_t>& request,
                                        uint8_t command, const std::vector<uint8_t>& requestData)
    {
        field_answer answer;
        switch (command) {
        case 0:
            answer.data = {254,
                           device.manufacturer,
                           device.deviceType,
                           5,
                           device.universalRevision,
                           device.deviceRevision,
                           device.softwareRevision,
                           static_cast<uint8_t>(device.hardwareRevision << 3 | (device.physicalSignalling & 7)),
                           device.flags,
                           static_cast<uint8_t>(device.deviceId >> 16),
                           static_cast<uint8_t>(device.deviceId >> 8),
                           static_cast<uint8_t>(device.deviceId)};
            break;
        case 6:
            if (!requestData.empty()) {
                device.pollAddress = requestData[0];
                answer.data = {requestData[0]};
            } else {
                answer.status1 = 5;  // too few data bytes
            }
            break;
        case 13: {
            answer.data = pack(device.tag, 8);
            const std::vector<uint8_t> descriptor = pack("DESCRIPTOR", 16);
            answer.data.insert(answer.data.end(), descriptor.begin(), descriptor.end());
            answer.data.insert(answer.data.end(), {1, 1, 100});
            break;
        }
        case 20:
            answer.data.assign(32, 0);
            for (size_t i = 0; i < device.longTag.size() && i < 32; ++i)
                answer.data[i] = static_cast<uint8_t>(device.longTag[i]);
            break;
        default: {
            auto found = device.answers.find(command);
            if (found != device.answers.end())
                answer = found->second;
            else
                answer.status1 = 64;  // not implemented
            break;
        }
        }
        std::vector<uint8_t> frame;
        if (longFrame) {
            frame = {0x86, static_cast<uint8_t>((request[1] & 0x80) | (device.manufacturer & 0x3F)), device.deviceType,
                     static_cast<uint8_t>(device.deviceId >> 16), static_cast<uint8_t>(device.deviceId >> 8),
                     static_cast<uint8_t>(device.deviceId)};
        } else {
            frame = {0x06, static_cast<uint8_t>((request[1] & 0x80) | device.pollAddress)};
        }
        frame.push_back(command);
        const int count = answer.byteCount >= 0 ? answer.byteCount : static_cast<int>(answer.data.size() + 2);
        frame.push_back(static_cast<uint8_t>(count));
        frame.push_back(answer.status1);
        frame.push_back(answer.status2);
        frame.insert(frame.end(), answer.data.begin(), answer.data.end());
        uint8_t check = 0;
        for (uint8_t b : frame)
            check ^= b;
        frame.push_back(check);
        return frame;
    }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<fake_field_device> m_devices;
    std::deque<field_fault> m_nextFaults;
    size_t m_exchanges = 0;
    int m_holdCommand = -1;
    bool m_held = false;
    bool m_released = false;
};

}  // namespace vkq::test
