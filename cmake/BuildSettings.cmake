# Build settings of the client: CMake cache variables turned into one generated header.
# A build can point KEVRA_DEFAULT_BASE_URL at a local server; the client itself reads
# no configuration file, command line or environment variable of its own.
set(KEVRA_FEATURE_FLAG_SDK_KEY "configcat-sdk-1/kEvRaVpnDesktopClient1/wInDoWsBaseUrlSetting7"
    CACHE STRING "SDK key of the feature-flag service (61 characters)")
set(KEVRA_DEFAULT_BASE_URL "https://api.kevra.example" CACHE STRING "Backend base URL used when the remote setting cannot be read")
set(KEVRA_SIGN_IN_SALT "k7Qz" CACHE STRING "Salt appended to the sign-in hash input (exactly 4 characters)")
set(KEVRA_CONTACT_EMAIL "support@kevra.example" CACHE STRING "Contact e-mail sent with payment requests")
set(KEVRA_TELEGRAM_CHANNEL_URL "https://t.me/kevravpn" CACHE STRING "Telegram channel link")
set(KEVRA_TELEGRAM_SUPPORT_URL "https://t.me/kevravpn_support" CACHE STRING "Telegram support link")
set(KEVRA_TERMS_OF_USE_URL "https://kevra.example/" CACHE STRING "Terms of use page")
set(KEVRA_PRIVACY_POLICY_URL "https://kevra.example/" CACHE STRING "Privacy policy page")
# Fetched through the client's own listener once connected, to tell that traffic really flows:
# a plain http address that answers 204 with no content. The demo and the end-to-end tests point
# it at the development backend's /generate_204.
set(KEVRA_CONNECTION_CHECK_URL "http://cp.cloudflare.com/generate_204" CACHE STRING
    "Address fetched through the local listener to check that the connection works (answers 204)")

string(LENGTH "${KEVRA_FEATURE_FLAG_SDK_KEY}" _kevra_key_length)
if(NOT KEVRA_FEATURE_FLAG_SDK_KEY MATCHES "^configcat-sdk-1/[^/]+/[^/]+$" OR NOT _kevra_key_length EQUAL 61)
  message(FATAL_ERROR "KEVRA_FEATURE_FLAG_SDK_KEY must be 'configcat-sdk-1/' + 22 characters + '/' + 22 characters")
endif()
string(LENGTH "${KEVRA_SIGN_IN_SALT}" _kevra_salt_length)
if(NOT _kevra_salt_length EQUAL 4)
  message(FATAL_ERROR "KEVRA_SIGN_IN_SALT must be exactly 4 characters")
endif()
if(NOT KEVRA_CONNECTION_CHECK_URL MATCHES "^http://[^/]+/")
  message(FATAL_ERROR "KEVRA_CONNECTION_CHECK_URL must be a plain http address with a path (it is fetched through the local HTTP proxy)")
endif()

# Facts of the product rather than settings of a build: each is written here once, with the
# version of project(... VERSION), and generated into what the C++ code (build_settings.h, which
# the QML screens read through the ProductInfo singleton), the Windows version resource and the
# setup program (build_settings.nsh) read. The tests keep their own literals of these values, so
# they check them rather than follow them.
set(KEVRA_PRODUCT_NAME "Кевра VPN")
# Qt's organisation and application names: the client's folders (...\Kevra\KevraVPN on Windows,
# also its key under HKEY_CURRENT_USER\Software) and the name of its running-client mark.
set(KEVRA_ORGANIZATION_NAME "Kevra")
set(KEVRA_APPLICATION_NAME "KevraVPN")
# The loopback address every local listener is on: the core's two, which the system proxy and
# the setup program point at, and the development tools'. An IPv4 address, since it is written
# as "host:port" without brackets.
set(KEVRA_LOOPBACK_HOST "127.0.0.1")
# The port of the core's local HTTP listener, which the system proxy points at.
set(KEVRA_LOCAL_PROXY_PORT 10823)
# The port of the core's own API listener on the loopback address, which the client never uses
# but which must be free for the core to start.
set(KEVRA_CORE_API_PORT 8084)
# The fixed size of the main window, in device-independent pixels.
set(KEVRA_WINDOW_WIDTH 400)
set(KEVRA_WINDOW_HEIGHT 650)
foreach(_name KEVRA_ORGANIZATION_NAME KEVRA_APPLICATION_NAME)
  if(NOT ${_name} MATCHES "^[A-Za-z0-9]+$")
    message(FATAL_ERROR "${_name} names folders, registry keys and a kernel object: letters and digits only")
  endif()
endforeach()
if(NOT KEVRA_LOOPBACK_HOST MATCHES "^127\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "KEVRA_LOOPBACK_HOST must be an IPv4 loopback address (127.x.y.z)")
endif()

# Sets `out` to `value` as a C++ string literal.
function(kevra_cpp_string_literal out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()
foreach(_setting FEATURE_FLAG_SDK_KEY DEFAULT_BASE_URL SIGN_IN_SALT CONTACT_EMAIL TELEGRAM_CHANNEL_URL
                 TELEGRAM_SUPPORT_URL TERMS_OF_USE_URL PRIVACY_POLICY_URL PRODUCT_NAME)
  kevra_cpp_string_literal(KEVRA_${_setting}_LITERAL "${KEVRA_${_setting}}")
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.nsh.in ${CMAKE_BINARY_DIR}/generated/build_settings.nsh @ONLY)
# What reads build_settings.h links this: the client's library, the Qt-free platform layer and
# the small Windows programs beside the client.
add_library(kevra_build_settings INTERFACE)
target_include_directories(kevra_build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
