# The tests that take longest, with their seconds in a sanitized build on two
# cores. A first run, with no Testing/Temporary/CTestCostData.txt of its own,
# would start them in the order of the folders, and the last of them would
# keep one core busy alone after the rest are done; given their costs, ctest
# starts them first. A name no longer found is passed over.
foreach(_test_cost IN ITEMS
    "tarvo_helper_e2e_tests.RulesetApplyTest.AMillionAddressesApplyTwiceInARowAndASmallerConfigurationAfterThem 127"
    "install.SignedRoot 119"
    "tarvo_screenshots_tests 107"
    "tarvo_secure_start_tests.SecureStartTest.NoRouteLoadsALibraryOfTheUsers 88"
    )
  string(REGEX MATCH "^(.+) ([0-9]+)$" _ "${_test_cost}")
  set_tests_properties("${CMAKE_MATCH_1}" PROPERTIES COST ${CMAKE_MATCH_2})
endforeach()
