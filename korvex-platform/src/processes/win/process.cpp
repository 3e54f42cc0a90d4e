// Windows: the process toolbox on Toolhelp snapshots, OpenProcess, ntdll's
// process-wide suspend and resume, priority classes, power throttling, PSAPI,
// PDH counters and ShellExecuteW.
#include "korvex/base/system.hpp"
#include "korvex/base/wide.hpp"
#include "korvex/platform/fail.hpp"
#include "processes/process_calls.hpp"
#include "system/win/windows.hpp"

#include <objbase.h>
#include <pdh.h>
#include <pdhmsg.h>
#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

namespace korvex_platform::platform {

using korvex::Result;
using process::ProcessEntry;
using win::Handle;

namespace {

// Answers questions about processes named by pid, and steers them. Calls that need a process
// handle open one with just the rights listed here, and a Handle closes it on return. No handle
// outlives its call, so a pid may name another process by the next one; stamp() adds the creation
// time to tell them apart, and descends_from() relies on that. Errors travel as WindowsError where
// the return type has room for one, and otherwise become an empty, missing or false answer.
// Suspending, resuming and comparing handles go through ntdll functions looked up by name at run
// time.
constexpr DWORD QUERY_LIMITED = 0x1000;   // PROCESS_QUERY_LIMITED_INFORMATION
// Listing modules reads the other process's memory, so the limited query right isn't enough for
// module_names().
constexpr DWORD QUERY_AND_READ = 0x410;   // PROCESS_QUERY_INFORMATION | PROCESS_VM_READ
constexpr DWORD SUSPEND_RESUME = 0x800;   // PROCESS_SUSPEND_RESUME
constexpr DWORD SET_INFORMATION = 0x200;  // PROCESS_SET_INFORMATION
constexpr DWORD TERMINATE = 0x1;          // PROCESS_TERMINATE

// Opens a process that is not inheritable; the error is the call's last error.
Result<HANDLE, WindowsError> open(std::uint32_t pid, DWORD access) {
  // The raw handle belongs to the caller, which must hand it to a Handle. OpenProcess reports
  // failure as null, not as INVALID_HANDLE_VALUE.
  HANDLE handle = ::OpenProcess(access, FALSE, pid);
  if (handle == nullptr) return fail(last_error());
  return handle;
}

using NtProcessCall = LONG(NTAPI*)(HANDLE);

// Runs one of ntdll's calls that take nothing but a process handle. The function is looked up
// before the process is opened, so a missing export is reported without touching the target.
Result<void, WindowsError> nt_process_call(std::uint32_t pid, const char* name) {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return fail(last_error());
  auto call = reinterpret_cast<NtProcessCall>(reinterpret_cast<void*>(::GetProcAddress(ntdll, name)));
  if (call == nullptr) return fail(last_error());
  auto opened = open(pid, SUSPEND_RESUME);
  if (!opened) return fail(opened.error());
  Handle process(*opened);
  LONG status = call(process.get());
  // These calls return their status directly and don't set the last error. Negative values are
  // failures, so the status itself is turned into an HRESULT.
  if (status < 0) return fail(WindowsError{hresult_from_nt(static_cast<std::uint32_t>(status)), std::nullopt});
  return korvex::ok();
}

}  // namespace

Result<std::vector<ProcessEntry>, WindowsError> list_processes() {
  Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return fail(last_error());
  std::vector<ProcessEntry> entries;
  PROCESSENTRY32W record{};
  // Process32FirstW refuses a record whose size isn't filled in beforehand.
  record.dwSize = sizeof record;
  static_assert(sizeof(PROCESSENTRY32W) == 568);
  // One record is reused for the whole walk, so each entry is copied out before the next call
  // overwrites it.
  for (BOOL more = ::Process32FirstW(snapshot.get(), &record); more; more = ::Process32NextW(snapshot.get(), &record)) {
    entries.push_back(ProcessEntry{win::narrow_until_zero(record.szExeFile, MAX_PATH), record.th32ProcessID,
                                   record.th32ParentProcessID});
  }
  return entries;
}

bool is_alive(std::uint32_t pid) {
  auto opened = open(pid, QUERY_LIMITED);
  // Being denied access shows that a process with this id exists; other errors count as not alive.
  if (!opened) return opened.error().code == ACCESS_DENIED;
  Handle process(*opened);
  DWORD code = 0;
  // An opened process may already have ended, since its object lasts while anyone holds a handle
  // to it. The exit code decides, and if that can't be read the process counts as alive.
  if (!::GetExitCodeProcess(process.get(), &code)) return true;
  return code == STILL_ACTIVE;
}

std::optional<std::string> image_path(std::uint32_t pid) {
  auto opened = open(pid, QUERY_LIMITED);
  if (!opened) return std::nullopt;
  Handle process(*opened);
  wchar_t buffer[1024];
  // Goes in as the buffer's room in characters and comes back as the path's length without the
  // closing zero, which is why the view below uses it.
  DWORD size = 1024;
  if (!::QueryFullProcessImageNameW(process.get(), 0, buffer, &size)) return std::nullopt;
  return korvex_base::utf16::from_wide(std::wstring_view(buffer, size));
}

// Gives base names such as "kernel32.dll", not paths. An empty list can also mean that the process
// couldn't be opened or its modules couldn't be read.
std::vector<std::string> module_names(std::uint32_t pid) {
  auto opened = open(pid, QUERY_AND_READ);
  if (!opened) return {};
  Handle process(*opened);
  std::vector<HMODULE> modules(1024, nullptr);
  DWORD needed = 0;
  if (!::EnumProcessModulesEx(process.get(), modules.data(), static_cast<DWORD>(modules.size() * sizeof(HMODULE)),
                              &needed, LIST_MODULES_ALL)) {
    return {};
  }
  // needed is the byte size of the full list, even when that exceeds the room given. With 8-byte
  // handles, 9600 bytes mean 1200 modules, cut here to the 1024 that were filled in.
  std::size_t count = std::min<std::size_t>(needed / sizeof(HMODULE), modules.size());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    wchar_t name[260];
    DWORD n = ::GetModuleBaseNameW(process.get(), modules[i], name, 260);
    // A module whose name can't be read, for instance because it was unloaded meanwhile, is left
    // out and the rest are still listed.
    if (n == 0) continue;
    names.push_back(korvex_base::utf16::from_wide(std::wstring_view(name, n)));
  }
  return names;
}

// Suspending raises a count on each thread of the process, so two suspensions need two resumes
// before it runs again.
Result<void, WindowsError> suspend_process(std::uint32_t pid) { return nt_process_call(pid, "NtSuspendProcess"); }

Result<void, WindowsError> resume_process(std::uint32_t pid) { return nt_process_call(pid, "NtResumeProcess"); }

Result<void, WindowsError> set_priority(std::uint32_t pid, process::Priority level) {
  auto opened = open(pid, SET_INFORMATION);
  if (!opened) return fail(opened.error());
  Handle process(*opened);
  if (!::SetPriorityClass(process.get(), process::priority_class(level))) return fail(last_error());
  return korvex::ok();
}

Result<std::uint32_t, WindowsError> priority_class_of(std::uint32_t pid) {
  auto opened = open(pid, QUERY_LIMITED);
  if (!opened) return fail(opened.error());
  Handle process(*opened);
  DWORD priority_class = ::GetPriorityClass(process.get());
  // No priority class has the value zero, so zero can only mean failure.
  if (priority_class == 0) return fail(last_error());
  return static_cast<std::uint32_t>(priority_class);
}

Result<void, WindowsError> set_eco_qos(std::uint32_t pid, bool on) {
  auto opened = open(pid, SET_INFORMATION);
  if (!opened) return fail(opened.error());
  Handle process(*opened);
  PROCESS_POWER_THROTTLING_STATE state{};
  static_assert(sizeof state == 12);
  state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
  // ControlMask says which throttling this call decides, StateMask whether it is on. Switching off
  // keeps the control bit and clears the state bit, which forbids throttling; clearing both would
  // hand the choice back to Windows.
  state.ControlMask = PROCESS_POWER_THROTTLING_EXECUTION_SPEED;
  state.StateMask = on ? PROCESS_POWER_THROTTLING_EXECUTION_SPEED : 0;
  if (!::SetProcessInformation(process.get(), ProcessPowerThrottling, &state, sizeof state)) return fail(last_error());
  return korvex::ok();
}

// Ends the process with exit code 1. TerminateProcess only starts the ending, so is_alive() may
// still say true shortly after success.
Result<void, WindowsError> terminate(std::uint32_t pid) {
  auto opened = open(pid, TERMINATE);
  if (!opened) return fail(opened.error());
  Handle process(*opened);
  if (!::TerminateProcess(process.get(), 1)) return fail(last_error());
  return korvex::ok();
}

bool is_own_thread(std::uint32_t id) {
  // Thread and process ids are drawn from one pool: a live thread's id is no
  // process's, but it is still refused as this process's own.
  Handle thread(::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id));
  // An id that names no thread, or one that can't be opened, is answered as not ours.
  if (!thread) return false;
  return ::GetProcessIdOfThread(thread.get()) == korvex_base::system::current_process_id();
}

std::optional<process::ProcessStamp> stamp(std::uint32_t pid) {
  auto opened = open(pid, QUERY_LIMITED);
  if (!opened) return std::nullopt;
  Handle process(*opened);
  FILETIME created{}, exited{}, kernel{}, user{};
  // GetProcessTimes wants all four outputs, though only the creation time is used here.
  if (!::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return std::nullopt;
  // The creation time differs when an id is given out again, so pid and time together name one
  // process. The halves join into one 64-bit number: high 1 and low 5 give 4294967301.
  return process::ProcessStamp{pid, (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime};
}

namespace {

// The handle list of one process (NtQueryInformationProcess with the class
// ProcessHandleInformation): per handle its value and its object's type.
constexpr ULONG PROCESS_HANDLE_INFORMATION = 51;
// Both statuses mean that the buffer was too small, and make handles_of() retry with a larger one.
constexpr std::uint32_t STATUS_INFO_LENGTH_MISMATCH_CODE = 0xC0000004;
constexpr std::uint32_t STATUS_BUFFER_TOO_SMALL_CODE = 0xC0000023;
constexpr DWORD QUERY_AND_DUPLICATE = 0x440;  // PROCESS_QUERY_INFORMATION | PROCESS_DUP_HANDLE
// A process holds tens of thousands of handles at most; the list of 40-byte
// entries stays well below this.
constexpr ULONG MOST_HANDLE_LIST_BYTES = 64u << 20;

// The layout must match what the system writes, field by field, because handles_of() reads the raw
// buffer through it.
struct HandleEntry {  // PROCESS_HANDLE_TABLE_ENTRY_INFO
  HANDLE handle_value;
  ULONG_PTR handle_count;
  ULONG_PTR pointer_count;
  ACCESS_MASK granted_access;
  ULONG object_type_index;
  ULONG handle_attributes;
  ULONG reserved;
};
// Three 8-byte fields and four 4-byte ones make 40. With 4-byte pointers the sum differs, so a
// 32-bit build stops here.
static_assert(sizeof(HandleEntry) == 40);
struct HandleListHeader {  // PROCESS_HANDLE_SNAPSHOT_INFORMATION without its entries
  ULONG_PTR number_of_handles;
  ULONG_PTR reserved;
};
// The entries begin straight after these 16 bytes.
static_assert(sizeof(HandleListHeader) == 16);

using QueryProcessCall = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using CompareObjectsCall = LONG(NTAPI*)(HANDLE, HANDLE);

// A function of ntdll by name.
template <class Call>
Result<Call, WindowsError> ntdll_function(const char* name) {
  // GetModuleHandleW adds no reference, and none is needed: ntdll stays loaded for the life of the
  // process, so the returned pointer stays valid.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return fail(last_error());
  auto call = reinterpret_cast<Call>(reinterpret_cast<void*>(::GetProcAddress(ntdll, name)));
  if (call == nullptr) return fail(last_error());
  return call;
}

// Asks for the list with a growing buffer until it fits, then copies the entries out, since the
// buffer goes with this function.
Result<std::vector<HandleEntry>, WindowsError> handles_of(HANDLE process, QueryProcessCall query) {
  std::vector<std::uint64_t> buffer;
  ULONG size = 64u << 10;
  for (;;) {
    // Whole 64-bit words, rounded up, keep the header and entries aligned for the casts below.
    buffer.assign((size + 7) / 8, 0);
    ULONG needed = 0;
    const auto status =
        static_cast<std::uint32_t>(query(process, PROCESS_HANDLE_INFORMATION, buffer.data(), size, &needed));
    if (status == STATUS_INFO_LENGTH_MISMATCH_CODE || status == STATUS_BUFFER_TOO_SMALL_CODE) {
      // The list can grow between two calls: a little room beyond what was asked.
      const ULONG next = needed > size ? needed : size * 2;
      // Ends the growth with the system's own status as the error instead of looping without
      // bound.
      if (next > MOST_HANDLE_LIST_BYTES) return fail(WindowsError{hresult_from_nt(status), std::nullopt});
      size = next + 4096;
      continue;
    }
    if (status & 0x80000000u) return fail(WindowsError{hresult_from_nt(status), std::nullopt});
    break;
  }
  const auto* header = reinterpret_cast<const HandleListHeader*>(buffer.data());
  // The reported count is held to what the buffer can contain: 65536 bytes leave room for (65536 -
  // 16) / 40 = 1638 entries.
  const std::size_t room = (size - sizeof(HandleListHeader)) / sizeof(HandleEntry);
  const std::size_t count = std::min<std::size_t>(header->number_of_handles, room);
  const auto* first = reinterpret_cast<const HandleEntry*>(reinterpret_cast<const std::uint8_t*>(buffer.data()) +
                                                           sizeof(HandleListHeader));
  return std::vector<HandleEntry>(first, first + count);
}

}  // namespace

Result<bool, WindowsError> holds_mapping(std::uint32_t pid, std::string_view mapping_name) {
  // Each handle of the other process that names an object of the section's
  // type is duplicated into this one and compared with a handle of our own to
  // the section: the system says whether both name the same object, without
  // giving away where objects lie.
  auto query = ntdll_function<QueryProcessCall>("NtQueryInformationProcess");
  if (!query) return fail(query.error());
  auto compare = ntdll_function<CompareObjectsCall>("NtCompareObjects");
  if (!compare) return fail(compare.error());
  const std::wstring wide_name = korvex_base::utf16::to_wide(mapping_name);
  Handle own(::OpenFileMappingW(FILE_MAP_READ, FALSE, wide_name.c_str()));
  // A name that no mapping carries is an error here, not a false answer.
  if (!own) return fail(last_error());
  // The number that stands for the section type isn't a fixed constant, so it is learned from this
  // process's own entry for the handle just opened. That handle must therefore stay open while the
  // list is taken.
  auto own_handles = handles_of(::GetCurrentProcess(), *query);
  if (!own_handles) return fail(own_handles.error());
  auto own_entry = std::find_if(own_handles->begin(), own_handles->end(),
                                [&](const HandleEntry& entry) { return entry.handle_value == own.get(); });
  if (own_entry == own_handles->end()) return fail(win::win32_error(ERROR_NOT_FOUND));

  auto opened = open(pid, QUERY_AND_DUPLICATE);
  if (!opened) return fail(opened.error());
  Handle process(*opened);
  auto theirs = handles_of(process.get(), *query);
  if (!theirs) return fail(theirs.error());
  for (const HandleEntry& entry : *theirs) {
    // Skips the other types before duplicating, which spares a system call for each and avoids
    // holding copies of unrelated objects.
    if (entry.object_type_index != own_entry->object_type_index) continue;
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(process.get(), entry.handle_value, ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
      // The handle may have been closed since the list was taken, or may not allow copying. It is
      // passed over, so false means no match among the handles that could be compared.
      continue;
    }
    // Closes the copy at the end of each round; otherwise this process would itself keep the
    // other's sections open.
    Handle copied(copy);
    if ((*compare)(own.get(), copied.get()) == 0) return true;  // STATUS_SUCCESS: the same object
  }
  return false;
}

bool descends_from(std::uint32_t pid, const process::ProcessStamp& ancestor) {
  // One snapshot gives every parent id; a parent id may name an ended process
  // whose id went to another, which the stamps tell apart.
  auto snapshot = list_processes();
  // Without a snapshot no descent can be shown, so the answer is false.
  if (!snapshot) return false;
  std::unordered_map<std::uint32_t, std::uint32_t> parents;
  for (const ProcessEntry& entry : *snapshot) parents.emplace(entry.pid, entry.parent_pid);
  auto parent_of = [&](std::uint32_t child) -> std::optional<std::uint32_t> {
    auto found = parents.find(child);
    // A process missing from the snapshot has no known parent.
    if (found == parents.end()) return std::nullopt;
    return found->second;
  };
  // Parents come from the one snapshot, while stamps are read live through stamp() as they are
  // asked for.
  return process::descends_from_with(pid, ancestor, parent_of, &stamp);
}

Result<process::MemoryUsage, WindowsError> memory_usage(std::uint32_t pid) {
  auto opened = open(pid, QUERY_LIMITED);
  if (!opened) return fail(opened.error());
  Handle process(*opened);
  PROCESS_MEMORY_COUNTERS_EX counters{};
  static_assert(sizeof counters == 80);
  counters.cb = sizeof counters;
  // The call takes the shorter base structure's type; the size passed along tells it that the
  // extended one, with PrivateUsage, is to be filled.
  if (!::GetProcessMemoryInfo(process.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters)) {
    return fail(last_error());
  }
  return process::MemoryUsage{counters.WorkingSetSize, counters.PrivateUsage};
}

Result<std::chrono::nanoseconds, WindowsError> cpu_time(std::uint32_t pid) {
  auto opened = open(pid, QUERY_LIMITED);
  if (!opened) return fail(opened.error());
  Handle process(*opened);
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return fail(last_error());
  auto ticks = [](FILETIME t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  // Kernel and user time count in steps of 100 ns: 3000000 + 2000000 ticks become 500000000 ns,
  // half a second. The sum covers all threads, so it can grow faster than the clock on several
  // processors.
  return std::chrono::nanoseconds(static_cast<std::int64_t>((ticks(kernel) + ticks(user)) * 100));
}

namespace {

// The performance-counter status as the error value (PDH statuses are HRESULT-like already).
WindowsError pdh_error(PDH_STATUS status) { return WindowsError{static_cast<std::uint32_t>(status), std::nullopt}; }

// The sum of a counter's instances that are greater than zero.
Result<std::uint64_t, WindowsError> instance_sum(PDH_HCOUNTER counter) {
  DWORD size = 0;
  DWORD count = 0;
  // The first call passes no buffer and only asks for the size, so PDH_MORE_DATA is the expected
  // answer.
  PDH_STATUS status = ::PdhGetFormattedCounterArrayW(counter, PDH_FMT_LARGE, &size, &count, nullptr);
  // Any other status, such as that of a counter without instances, counts as zero use and not as a
  // failure.
  if (static_cast<DWORD>(status) != static_cast<DWORD>(PDH_MORE_DATA)) return std::uint64_t{0};
  // The size covers the items and the instance names stored behind them, so it can't be worked out
  // from the count alone.
  std::vector<std::uint64_t> buffer((static_cast<std::size_t>(size) + 7) / 8, 0);
  auto* items = reinterpret_cast<PDH_FMT_COUNTERVALUE_ITEM_W*>(buffer.data());
  status = ::PdhGetFormattedCounterArrayW(counter, PDH_FMT_LARGE, &size, &count, items);
  if (status != 0) return fail(pdh_error(status));
  std::uint64_t sum = 0;
  for (DWORD i = 0; i < count; ++i) {
    // A negative value would wrap to a huge one in the unsigned sum.
    if (items[i].FmtValue.largeValue > 0) sum += static_cast<std::uint64_t>(items[i].FmtValue.largeValue);
  }
  return sum;
}

}  // namespace

Result<process::GpuMemory, WindowsError> gpu_memory(std::uint32_t pid) {
  PDH_HQUERY query = nullptr;
  PDH_STATUS status = ::PdhOpenQueryW(nullptr, 0, &query);
  if (status != 0) return fail(pdh_error(status));
  // Closes the query on every return below, and its counters with it.
  struct Closer {
    PDH_HQUERY query;
    ~Closer() { ::PdhCloseQuery(query); }
  } closer{query};

  PDH_HCOUNTER counters[2] = {};
  const wchar_t* names[2] = {L"Dedicated Usage", L"Shared Usage"};
  for (int i = 0; i < 2; ++i) {
    wchar_t path[160];
    // The star takes in all of the process's instances, which instance_sum() adds up. The
    // underscore before it keeps pid 12 from also matching pid_123_.
    std::swprintf(path, 160, L"\\GPU Process Memory(pid_%lu_*)\\%ls", static_cast<unsigned long>(pid), names[i]);
    // The English variant accepts these names whatever the display language of Windows.
    status = ::PdhAddEnglishCounterW(query, path, 0, &counters[i]);
    if (status != 0) return fail(pdh_error(status));
  }
  // One collection is enough: both counters are current amounts, not rates that need two readings.
  status = ::PdhCollectQueryData(query);
  // No data to collect is reported as zero use of both kinds.
  if (static_cast<DWORD>(status) == static_cast<DWORD>(PDH_NO_DATA)) return process::GpuMemory{};
  if (status != 0) return fail(pdh_error(status));
  auto dedicated = instance_sum(counters[0]);
  if (!dedicated) return fail(dedicated.error());
  auto shared = instance_sum(counters[1]);
  if (!shared) return fail(shared.error());
  return process::GpuMemory{*dedicated, *shared};
}

double logical_processors() {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  // At least 1, because the result serves as a divisor for the processor share.
  return info.dwNumberOfProcessors > 0 ? static_cast<double>(info.dwNumberOfProcessors) : 1.0;
}

// The unnamed parameters belong to the signature shared by both systems and play no part here.
Result<void, std::string> shell_open(const std::string& file, const std::string& parameters, const std::string&,
                                     const std::vector<std::string>&, std::function<void()>&) {
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring wide_file = korvex_base::utf16::to_wide(file);
  std::wstring wide_parameters = korvex_base::utf16::to_wide(parameters);
  // Opens the file minimized and without taking the focus from the active window.
  HINSTANCE result =
      ::ShellExecuteW(nullptr, L"open", wide_file.c_str(), wide_parameters.c_str(), nullptr, SW_SHOWMINNOACTIVE);
  // The returned HINSTANCE is no real handle but a number: above 32 means started, anything else
  // is an error code, which goes into the failure text.
  auto code = reinterpret_cast<std::uintptr_t>(result);
  if (code > 32) return korvex::ok();
  return fail(process::couldnt_start_text(file, code));
}

}  // namespace korvex_platform::platform
