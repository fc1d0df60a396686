# Signs a Windows executable with Authenticode (SHA-256) using osslsigncode:
#
#   cmake -DOSSLSIGNCODE=... -DPKCS12=cert.p12 -DPASSWORD_FILE=pass.txt [-DTIMESTAMP_URL=...]
#         -DDESCRIPTION=... -DINPUT=in.exe -DOUTPUT=out.exe -P sign_executable.cmake
#
# The signed file is written beside OUTPUT and moved over it only once osslsigncode succeeded,
# so OUTPUT is never left half-written; INPUT may be OUTPUT itself. The password is read from
# its file by osslsigncode, never put on a command line. With TIMESTAMP_URL the signature gets
# an RFC 3161 timestamp from that server, so it stays valid after the certificate expires.
# The release build runs this after linking the updater; the Windows test suite runs it too.
foreach(required OSSLSIGNCODE PKCS12 PASSWORD_FILE DESCRIPTION INPUT OUTPUT)
  if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
    message(FATAL_ERROR "sign_executable.cmake: ${required} is not set")
  endif()
endforeach()

set(timestamp "")
if(TIMESTAMP_URL)
  set(timestamp -ts "${TIMESTAMP_URL}")
endif()
set(signing "${OUTPUT}.signing")
file(REMOVE "${signing}")
execute_process(
  COMMAND "${OSSLSIGNCODE}" sign -pkcs12 "${PKCS12}" -readpass "${PASSWORD_FILE}" -h sha256
          -n "${DESCRIPTION}" ${timestamp} -in "${INPUT}" -out "${signing}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  file(REMOVE "${signing}")
  message(FATAL_ERROR "Signing ${INPUT} failed (${result}):\n${output}")
endif()
file(RENAME "${signing}" "${OUTPUT}")
