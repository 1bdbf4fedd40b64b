# Fetches the Inter typefaces the editor embeds, once, into resources/.
#
# The two TTFs come from a pinned npm package and are checked against known SHA-256 sums.
# Files already present in resources/ with the right sums are used as they are, so a rebuild
# (or a machine without network access, with the files copied in by hand) never fetches.

set(VX7_INTER_PACKAGE "@expo-google-fonts/inter@0.4.2")
set(VX7_INTER_TARBALL_SHA256 "b5c1e5878c07a5637169da9f7b1f370c69709f1f8de55998e2522f7aa9dfe2a9")
set(VX7_INTER_REGULAR_SHA256 "a414b48aa577ef2c62ebb135341ddeef33ee26a4f5dc9f787f93c1aab08ebb50")
set(VX7_INTER_BOLD_SHA256 "fbe825cbfc749317f57a1433d3905aa9d3f388732fd29b8e8a36f34845e3bc3e")

set(VX7_FONT_DIR "${CMAKE_CURRENT_SOURCE_DIR}/resources")
set(VX7_FONT_REGULAR "${VX7_FONT_DIR}/Inter-Regular.ttf")
set(VX7_FONT_BOLD "${VX7_FONT_DIR}/Inter-Bold.ttf")

function(_vx7_file_has_sha256 path expected result)
    set(${result} FALSE PARENT_SCOPE)
    if(EXISTS "${path}")
        file(SHA256 "${path}" actual)
        if(actual STREQUAL expected)
            set(${result} TRUE PARENT_SCOPE)
        endif()
    endif()
endfunction()

function(_vx7_font_fetch_failed why)
    message(FATAL_ERROR
        "Could not obtain the Inter fonts: ${why}\n"
        "Either install npm (apt-get install -y npm) with access to the npm registry and configure "
        "again, or put the two files by hand into ${VX7_FONT_DIR}:\n"
        "  Inter-Regular.ttf  (package/400Regular/Inter_400Regular.ttf of ${VX7_INTER_PACKAGE}, sha256 ${VX7_INTER_REGULAR_SHA256})\n"
        "  Inter-Bold.ttf     (package/700Bold/Inter_700Bold.ttf of ${VX7_INTER_PACKAGE}, sha256 ${VX7_INTER_BOLD_SHA256})")
endfunction()

_vx7_file_has_sha256("${VX7_FONT_REGULAR}" "${VX7_INTER_REGULAR_SHA256}" have_regular)
_vx7_file_has_sha256("${VX7_FONT_BOLD}" "${VX7_INTER_BOLD_SHA256}" have_bold)

if(NOT (have_regular AND have_bold))
    find_program(VX7_NPM npm)
    if(NOT VX7_NPM)
        _vx7_font_fetch_failed("npm was not found.")
    endif()

    set(work "${CMAKE_CURRENT_BINARY_DIR}/_fonts")
    file(REMOVE_RECURSE "${work}")
    file(MAKE_DIRECTORY "${work}")
    message(STATUS "Fetching ${VX7_INTER_PACKAGE}")
    execute_process(
        COMMAND "${VX7_NPM}" pack "${VX7_INTER_PACKAGE}" --silent --pack-destination "${work}"
        WORKING_DIRECTORY "${work}"
        RESULT_VARIABLE npm_result
        OUTPUT_VARIABLE npm_output
        ERROR_VARIABLE npm_error
        TIMEOUT 300)
    set(tarball "${work}/expo-google-fonts-inter-0.4.2.tgz")
    if(NOT npm_result EQUAL 0 OR NOT EXISTS "${tarball}")
        _vx7_font_fetch_failed("'npm pack ${VX7_INTER_PACKAGE}' failed (${npm_result}): ${npm_error}")
    endif()
    _vx7_file_has_sha256("${tarball}" "${VX7_INTER_TARBALL_SHA256}" tarball_ok)
    if(NOT tarball_ok)
        _vx7_font_fetch_failed("the downloaded package does not have the expected SHA-256 sum.")
    endif()

    file(MAKE_DIRECTORY "${VX7_FONT_DIR}")
    file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${work}"
         PATTERNS package/400Regular/Inter_400Regular.ttf package/700Bold/Inter_700Bold.ttf)
    foreach(pair "400Regular/Inter_400Regular.ttf;${VX7_FONT_REGULAR};${VX7_INTER_REGULAR_SHA256}"
                 "700Bold/Inter_700Bold.ttf;${VX7_FONT_BOLD};${VX7_INTER_BOLD_SHA256}")
        list(GET pair 0 src)
        list(GET pair 1 dst)
        list(GET pair 2 sum)
        _vx7_file_has_sha256("${work}/package/${src}" "${sum}" ok)
        if(NOT ok)
            _vx7_font_fetch_failed("package/${src} is missing or has an unexpected SHA-256 sum.")
        endif()
        file(COPY_FILE "${work}/package/${src}" "${dst}")
    endforeach()
    file(REMOVE_RECURSE "${work}")
endif()
