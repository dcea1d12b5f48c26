if(NOT WIN32)
  # The fixture server that the browser test drives.
  add_subdirectory(browser)
endif()
