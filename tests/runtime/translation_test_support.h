// A device-DTM-like owner of the translation for the tests, a channel that hands out its
// translation, and scratch folders that hold copies of the translation fixtures.
#pragma once

#include "runtime/koFdtTranslation.h"
#include "xml/koFdtXmlHandler.h"

#include "platform/atl.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/text.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace translation_test {

namespace fs = std::filesystem;

// The test DTM's translation names: a key of the tests' own, the fixtures' main file.
inline constexpr char16_t kTestTranslationFilesKey[] = u"SOFTWARE\\VKQ Tests\\Translation";
inline constexpr char16_t kTestTranslationMainFile[] = u"VKQ_UDP_Translation.xml";

// The object the translation belongs to: a translation, its loading, the About file, the
// translation-changed event and an XML handler, as the device DTM has them.
class CTestDtm : public CComObjectRootEx<CComMultiThreadModel>,
                 public CkoFDTXMLHandlerImpl<CTestDtm>,
                 public CkoFDT_DtmTranslationImpl<CTestDtm>,
                 public IDispatchImpl<IkoFdtTranslationEvent> {
public:
    using interfaces =
        platform::interface_table<CTestDtm, platform::entry<IkoFdtDtmTranslation>, platform::entry<IkoFdtTranslation>,
                                  platform::entry<IkoFDT_AboutInformations>, platform::entry<IkoFdtTranslationEvent>>;

    // Set before creation: FinalConstruct loads the translation as the device DTM's does.
    static inline bool s_loadOnCreate = false;

    HRESULT FinalConstruct()
    {
        // As the device DTM's: the translation is its last step, and its answer is the answer.
        return s_loadOnCreate ? LoadTranslationOnCreate() : S_OK;
    }

    static const char* const* GetXmlSchemaTable() { return kDtmXmlSchemaTable; }
    void ReportXmlError(const char* text) { Record(text); }
    template <typename... A>
    void Trace(const char* format, const A&... args)
    {
        Record(FormatStdString(format, args...));
    }
    HRESULT GetLanguage(LCID* lcid)
    {
        *lcid = m_lcid;
        return S_OK;
    }
    LCID GetDefaultLcid() { return 1033; }
    LPCOLESTR GetTranslationFilesKey() { return kTestTranslationFilesKey; }
    LPCOLESTR GetTranslationMainFile() { return m_mainFile; }
    HRESULT OnTranslationChanged(LCID lcid) override
    {
        std::lock_guard lock(m_recordLock);
        m_changes.push_back(lcid);
        return S_OK;
    }

    std::vector<std::string> Traces()
    {
        std::lock_guard lock(m_recordLock);
        return m_traces;
    }
    std::vector<LCID> Changes()
    {
        std::lock_guard lock(m_recordLock);
        return m_changes;
    }

    LCID m_lcid = 0x409;
    LPCOLESTR m_mainFile = kTestTranslationMainFile;

private:
    void Record(std::string text)
    {
        std::lock_guard lock(m_recordLock);
        m_traces.push_back(std::move(text));
    }
    std::mutex m_recordLock;
    std::vector<std::string> m_traces;
    std::vector<LCID> m_changes;
};

// A channel: its translation is the parent DTM's, its user messages come through CTranslationHelper.
class CTestChannel : public CComObjectRootEx<CComMultiThreadModel>,
                     public CTranslationHelper<CTestChannel>,
                     public IDispatchImpl<IkoFdtTranslationEvent> {
public:
    CComPtr<IUnknown> m_parent;
    using interfaces = platform::interface_table<CTestChannel, platform::entry<IkoFdtTranslationEvent>,
                                                 platform::entry_forward<IkoFdtTranslation, &CTestChannel::m_parent>>;
    HRESULT OnTranslationChanged(LCID) override { return S_OK; }
};

// A new test DTM with one reference.
inline CComPtr<CComObject<CTestDtm>> make_dtm()
{
    CComObject<CTestDtm>* raw = nullptr;
    EXPECT_EQ(CComObject<CTestDtm>::CreateInstance(&raw), S_OK);
    return CComPtr<CComObject<CTestDtm>>(raw);
}

// A scratch folder below the temporary folder, removed at the end of the scope.
class scratch_folder {
public:
    scratch_folder()
    {
        std::string pattern = (fs::temp_directory_path() / "vkq-translation-XXXXXX").string();
        m_path = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }
    ~scratch_folder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

inline fs::path fixture(const std::string& relative) { return vkq::test::fixture_path("translation/" + relative); }

// Copies a fixture folder (translation/<name>) to target, subfolders included.
inline void copy_fixture_folder(const std::string& name, const fs::path& target)
{
    fs::create_directories(target);
    fs::copy(fixture(name), target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// The registry's translation folder for the scope (an empty text: no value at all).
class scoped_translation_path {
public:
    explicit scoped_translation_path(const std::string& folder)
    {
        platform::registry_reset_for_test("");
        if (folder.empty())
            return;
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTestTranslationFilesKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        const std::u16string value = platform::to_utf16(folder);
        EXPECT_EQ(RegSetValueExW(key, kTranslationPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    ~scoped_translation_path() { platform::registry_reset_for_test(""); }
    scoped_translation_path(const scoped_translation_path&) = delete;
    scoped_translation_path& operator=(const scoped_translation_path&) = delete;
};

// GetModuleFileName names a program file in folder for the scope.
class scoped_module_folder {
public:
    explicit scoped_module_folder(const fs::path& folder)
    {
        platform::set_module_path_for_test((folder / "libvkq_udp_dtm.so").string());
    }
    ~scoped_module_folder() { platform::set_module_path_for_test(""); }
    scoped_module_folder(const scoped_module_folder&) = delete;
    scoped_module_folder& operator=(const scoped_module_folder&) = delete;
};

inline std::string utf8(BSTR text) { return platform::to_utf8(platform::bstr_view(text)); }
inline std::string utf8(const std::u16string& text) { return platform::to_utf8(text); }

// The text at xpath in the DTM's selected language ("" when not found).
inline std::string text_at(IkoFdtTranslation* translation, const char16_t* xpath)
{
    CComBSTR query(xpath);
    CComBSTR text;
    VARIANT_BOOL found = VARIANT_FALSE;
    translation->GetText(query.m_str, &text.m_str, &found);
    return found == VARIANT_TRUE ? utf8(text.m_str) : std::string();
}

}  // namespace translation_test
