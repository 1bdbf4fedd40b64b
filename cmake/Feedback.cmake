# Build settings of the feedback client: where feedback goes and the key its replies are signed
# with. Both stay out of the repository; a build without them works, and its Send button then
# reports that no feedback server is configured instead of posting anywhere.
#
# The host and the key reach one source file only, as hexadecimal text that the compiler masks
# with a per-build-tree seed: the binary holds neither of them in clear.

set(VX7_FEEDBACK_HOST "" CACHE STRING
    "Host name of the feedback server (optionally host:port); requests go to https://<host>/v1/vx7/feedback")
set(VX7_FEEDBACK_HMAC_KEY "" CACHE STRING
    "The 64-character key the feedback server signs its replies with")
set(VX7_HOMEPAGE_URL "https://velmora.audio" CACHE STRING
    "The web site the feedback dialog's \"Visit Homepage\" button opens")
mark_as_advanced(VX7_FEEDBACK_HMAC_KEY)

if(VX7_FEEDBACK_HOST AND NOT VX7_FEEDBACK_HOST MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?$")
    message(FATAL_ERROR "VX7_FEEDBACK_HOST must be a bare host name such as feedback.example.com "
                        "(no scheme, no path); got \"${VX7_FEEDBACK_HOST}\"")
endif()

string(LENGTH "${VX7_FEEDBACK_HMAC_KEY}" vx7_key_length)
if(VX7_FEEDBACK_HMAC_KEY AND NOT vx7_key_length EQUAL 64)
    message(FATAL_ERROR "VX7_FEEDBACK_HMAC_KEY must be 64 characters long; it has ${vx7_key_length}")
endif()

if(NOT (VX7_FEEDBACK_HOST AND VX7_FEEDBACK_HMAC_KEY))
    message(STATUS "Feedback: VX7_FEEDBACK_HOST or VX7_FEEDBACK_HMAC_KEY not set; Send will report "
                   "that no feedback server is configured")
    set(vx7_feedback_host_hex "")
    set(vx7_feedback_key_hex "")
else()
    string(HEX "${VX7_FEEDBACK_HOST}" vx7_feedback_host_hex)
    string(HEX "${VX7_FEEDBACK_HMAC_KEY}" vx7_feedback_key_hex)
endif()

if(NOT VX7_FEEDBACK_MASK_SEED)
    string(RANDOM LENGTH 8 ALPHABET "0123456789abcdef" vx7_seed)
    set(VX7_FEEDBACK_MASK_SEED "0x${vx7_seed}u" CACHE INTERNAL "Seed of the mask over the feedback settings")
endif()

set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/feedback/FeedbackSettings.cpp"
    PROPERTIES COMPILE_DEFINITIONS
        "VX7_FEEDBACK_HOST_HEX=\"${vx7_feedback_host_hex}\";VX7_FEEDBACK_KEY_HEX=\"${vx7_feedback_key_hex}\";VX7_FEEDBACK_MASK_SEED=${VX7_FEEDBACK_MASK_SEED};VX7_HOMEPAGE_URL=\"${VX7_HOMEPAGE_URL}\"")
