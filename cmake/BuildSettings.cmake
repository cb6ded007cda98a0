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

string(LENGTH "${KEVRA_FEATURE_FLAG_SDK_KEY}" _kevra_key_length)
if(NOT KEVRA_FEATURE_FLAG_SDK_KEY MATCHES "^configcat-sdk-1/[^/]+/[^/]+$" OR NOT _kevra_key_length EQUAL 61)
  message(FATAL_ERROR "KEVRA_FEATURE_FLAG_SDK_KEY must be 'configcat-sdk-1/' + 22 characters + '/' + 22 characters")
endif()
string(LENGTH "${KEVRA_SIGN_IN_SALT}" _kevra_salt_length)
if(NOT _kevra_salt_length EQUAL 4)
  message(FATAL_ERROR "KEVRA_SIGN_IN_SALT must be exactly 4 characters")
endif()

# Escape the values for a C++ string literal.
foreach(_setting FEATURE_FLAG_SDK_KEY DEFAULT_BASE_URL SIGN_IN_SALT CONTACT_EMAIL TELEGRAM_CHANNEL_URL
                 TELEGRAM_SUPPORT_URL TERMS_OF_USE_URL PRIVACY_POLICY_URL)
  string(REPLACE "\\" "\\\\" _value "${KEVRA_${_setting}}")
  string(REPLACE "\"" "\\\"" _value "${_value}")
  set(KEVRA_${_setting}_LITERAL "\"${_value}\"")
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
