# Checks API_BASE_URL, LATEST_URL and DOWNLOAD_HOST; included by tonvera_build_settings.cmake,
# and run alone by the tests (cmake -DAPI_BASE_URL=... -DLATEST_URL=... -DDOWNLOAD_HOST=...
# -P tonvera_service_urls.cmake).
#
# The plug-in sends its bearer token and the user's logs to these addresses: https only. Plain
# http is accepted for a loopback address alone (127.0.0.0/8 or [::1], as the test builds use),
# which nothing sent to it leaves; the client holds to the same rule at run time.
set(_loopback_host "(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\])")
foreach(_setting API_BASE_URL LATEST_URL)
  set(_url "${${_setting}}")
  if(NOT _url MATCHES "^https://[^/?#]"
     AND NOT _url MATCHES "^http://${_loopback_host}(:[0-9]+)?([/?#]|$)")
    message(FATAL_ERROR "${_setting} must be an https URL (plain http only to 127.0.0.1 or "
                        "[::1]): ${_url}")
  endif()
endforeach()
# The fallback download address is "https://" and this host: a host name or address with an
# optional port, no scheme and no path.
if(NOT DOWNLOAD_HOST MATCHES "^([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?$")
  message(FATAL_ERROR "DOWNLOAD_HOST must be a host name with an optional port, without a "
                      "scheme or a path (it is reached over https): ${DOWNLOAD_HOST}")
endif()

