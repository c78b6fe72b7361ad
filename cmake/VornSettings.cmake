# Build-time settings of the system. One place, one value: the client stack and
# the simulator both include the generated header. A customer build sets them
# with -D<name>=<value> and no code edit.

set(VORN_PRODUCT_CODE "VORNDEMO" CACHE STRING
    "Product code: exactly 8 ASCII characters, historical bytes 7..14 of the answer to reset")
set(VORN_ACCESS_CODE_NUMBER "31415926" CACHE STRING
    "Access code: a positive number of exactly 8 decimal digits")
set(VORN_REQUEST_ACCESS_VALUE "0x5A3C9E17" CACHE STRING
    "32-bit value every card-program request carries")
set(VORN_RSA_LOCK_CODE "0x52534B31" CACHE STRING "32-bit lock code of the RSA key-pair slots")
set(VORN_AREA1_LOCK_CODE "0x41524131" CACHE STRING "32-bit lock code of data area 1")
set(VORN_AREA2_LOCK_CODE "0x41524132" CACHE STRING "32-bit lock code of data area 2")
set(VORN_TDES_IV "VornIV08" CACHE STRING "TDES initial value: exactly 8 ASCII characters")
set(VORN_SEED_SCRAMBLE_C1 "0xBAA96887;0x1E17D32C;0x03BCDC3C;0x0F33D1B2" CACHE STRING
    "Four 32-bit round constants C1 of SeedScramble")
set(VORN_SEED_SCRAMBLE_C2 "0x4B0F3B58;0xE874F0C3;0x6955C5A6;0x55A7CA46" CACHE STRING
    "Four 32-bit round constants C2 of SeedScramble")

string(LENGTH "${VORN_PRODUCT_CODE}" _len)
if(NOT _len EQUAL 8)
  message(FATAL_ERROR "VORN_PRODUCT_CODE must be exactly 8 characters")
endif()
string(LENGTH "${VORN_TDES_IV}" _len)
if(NOT _len EQUAL 8)
  message(FATAL_ERROR "VORN_TDES_IV must be exactly 8 characters")
endif()
if(NOT VORN_ACCESS_CODE_NUMBER MATCHES "^[1-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$")
  message(FATAL_ERROR "VORN_ACCESS_CODE_NUMBER must be 8 decimal digits without a leading zero")
endif()
foreach(_name VORN_REQUEST_ACCESS_VALUE VORN_RSA_LOCK_CODE VORN_AREA1_LOCK_CODE
              VORN_AREA2_LOCK_CODE)
  if(NOT ${_name} MATCHES "^(0x[0-9A-Fa-f]+|[0-9]+)$")
    message(FATAL_ERROR "${_name} must be a number")
  endif()
endforeach()
if(VORN_AREA1_LOCK_CODE STREQUAL VORN_AREA2_LOCK_CODE)
  message(FATAL_ERROR "the two area lock codes must differ")
endif()
list(LENGTH VORN_SEED_SCRAMBLE_C1 _n1)
list(LENGTH VORN_SEED_SCRAMBLE_C2 _n2)
if(NOT _n1 EQUAL 4 OR NOT _n2 EQUAL 4)
  message(FATAL_ERROR "SeedScramble needs four C1 and four C2 constants")
endif()
string(REPLACE ";" "u, " VORN_SEED_SCRAMBLE_C1_LIST "${VORN_SEED_SCRAMBLE_C1}")
string(REPLACE ";" "u, " VORN_SEED_SCRAMBLE_C2_LIST "${VORN_SEED_SCRAMBLE_C2}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/vorn_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/vorn_settings.h @ONLY)

add_library(vorn_settings INTERFACE)
target_include_directories(vorn_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
