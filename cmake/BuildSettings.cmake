# Settings fixed at build time. The defaults name no real host: the reserved .invalid domain.
set(QUORVIN_STATE_KEY "4719305826" CACHE STRING "Key text of the saved-state cipher: ten decimal digits")
set(QUORVIN_WEBSITE_URL "https://www.quorvin.invalid" CACHE STRING "Base address of the product web site")
set(QUORVIN_SERVICE_URL "https://service.quorvin.invalid" CACHE STRING "Base address of the product web service")
set(QUORVIN_SUPPORT_EMAIL "" CACHE STRING "Support e-mail address; empty: support@ the web site's host")
mark_as_advanced(QUORVIN_STATE_KEY)

if(NOT QUORVIN_STATE_KEY MATCHES "^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$")
  message(FATAL_ERROR "QUORVIN_STATE_KEY must be exactly ten decimal digits")
endif()

function(quorvin_check_url name value)
  if(value MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/?$")
    return()
  endif()
  if(value MATCHES "^http://(localhost|127\\.0\\.0\\.1|\\[::1\\])(:[0-9]+)?/?$")
    return()
  endif()
  message(FATAL_ERROR "${name} must be an https address without a path (plain http only for a loopback host): ${value}")
endfunction()

quorvin_check_url(QUORVIN_WEBSITE_URL "${QUORVIN_WEBSITE_URL}")
quorvin_check_url(QUORVIN_SERVICE_URL "${QUORVIN_SERVICE_URL}")

if(QUORVIN_SUPPORT_EMAIL STREQUAL "")
  string(REGEX REPLACE "^https?://(www\\.)?([^:/]+).*$" "\\2" _support_host "${QUORVIN_WEBSITE_URL}")
  set(QUORVIN_SUPPORT_EMAIL_EFFECTIVE "support@${_support_host}")
else()
  if(NOT QUORVIN_SUPPORT_EMAIL MATCHES "^[^@ ]+@[^@ ]+$")
    message(FATAL_ERROR "QUORVIN_SUPPORT_EMAIL is not an e-mail address")
  endif()
  set(QUORVIN_SUPPORT_EMAIL_EFFECTIVE "${QUORVIN_SUPPORT_EMAIL}")
endif()

# A generated header keeps the key out of compiler command lines and build logs.
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildConfig.h.in ${CMAKE_BINARY_DIR}/generated/QuorvinBuildConfig.h @ONLY)
