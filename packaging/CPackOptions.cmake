# Read by cpack for every package it makes. The packages' file times are the source date, unless
# the caller set SOURCE_DATE_EPOCH itself.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_Q5_SOURCE_DATE_EPOCH}")
endif()
