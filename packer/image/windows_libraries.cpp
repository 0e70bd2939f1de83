#include "image/windows_libraries.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace {

// The DLLs that Windows 7 and every later version ship in System32, all
// lower case and sorted. Where the list comes from: the KnownDLLs of Windows
// 7 (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs) that
// later versions still ship, and the DLLs that Microsoft's Win32 API
// reference names in the Requirements of functions whose minimum supported
// client is Windows 7 or earlier. Left out on purpose: what only later
// versions ship (combase, shcore, dcomp, ucrtbase, xinput1_4), what a Windows
// 7 edition may lack (Media Foundation, absent from the N editions), and the
// redistributable runtimes (msvcp*, vcruntime*, the MinGW runtimes, d3dx*,
// xinput1_3), which an application must bring.
constexpr std::string_view systemLibraries[] = {
    "advapi32.dll", "authz.dll", "avrt.dll", "bcrypt.dll", "cabinet.dll", "cfgmgr32.dll", "clbcatq.dll",
    "comctl32.dll", "comdlg32.dll", "credui.dll", "crypt32.dll", "cryptnet.dll", "cryptui.dll", "d2d1.dll",
    "d3d10.dll", "d3d10_1.dll", "d3d11.dll", "d3d9.dll", "dbghelp.dll", "dhcpcsvc.dll", "difxapi.dll", "dinput8.dll",
    "dnsapi.dll", "dsound.dll", "dwmapi.dll", "dwrite.dll", "dxgi.dll", "dxva2.dll", "esent.dll", "fltlib.dll",
    "gdi32.dll", "gdiplus.dll", "glu32.dll", "hid.dll", "httpapi.dll", "iertutil.dll", "imagehlp.dll", "imm32.dll",
    "iphlpapi.dll", "kernel32.dll", "kernelbase.dll", "ktmw32.dll", "lz32.dll", "mpr.dll", "msacm32.dll", "mscms.dll",
    "msctf.dll", "msi.dll", "msimg32.dll", "msvcrt.dll", "mswsock.dll", "ncrypt.dll", "netapi32.dll", "normaliz.dll",
    "nsi.dll", "ntdll.dll", "ntdsapi.dll", "odbc32.dll", "ole32.dll", "oleacc.dll", "oleaut32.dll", "opengl32.dll",
    "pdh.dll", "powrprof.dll", "propsys.dll", "psapi.dll", "rasapi32.dll", "rpcrt4.dll", "rstrtmgr.dll",
    "sechost.dll", "secur32.dll", "sensapi.dll", "setupapi.dll", "shell32.dll", "shfolder.dll", "shlwapi.dll",
    "tapi32.dll", "tdh.dll", "urlmon.dll", "user32.dll", "userenv.dll", "usp10.dll", "uxtheme.dll", "version.dll",
    "virtdisk.dll", "wer.dll", "wevtapi.dll", "windowscodecs.dll", "winhttp.dll", "wininet.dll", "winmm.dll",
    "winscard.dll", "winspool.drv", "wintrust.dll", "winusb.dll", "wlanapi.dll", "wldap32.dll", "ws2_32.dll",
    "wsock32.dll", "wtsapi32.dll", "xinput9_1_0.dll", "xmllite.dll",
};
static_assert(std::is_sorted(std::begin(systemLibraries), std::end(systemLibraries)));

std::string asciiLowerCase(std::string_view text) {
    std::string lower(text);
    for (char& character : lower) {
        if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
    }
    return lower;
}

}  // namespace

bool isPartOfWindows(std::string_view libraryName) {
    const std::string name = asciiLowerCase(libraryName);
    if (name.starts_with("api-ms-") || name.starts_with("ext-ms-")) return true;
    return std::binary_search(std::begin(systemLibraries), std::end(systemLibraries), name);
}
