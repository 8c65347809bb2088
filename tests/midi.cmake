# mus-midi's files read by an independent reader (Debian's python3-mido): every example's
# note events on the ticks of the program's own device log.
add_test(NAME MidiFile.AnIndependentReaderFindsTheDeviceLog
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/midi_reader_check.py
    $<TARGET_FILE:quorvelandine> $<TARGET_FILE:mus-midi> ${PROJECT_SOURCE_DIR}/examples)
set_tests_properties(MidiFile.AnIndependentReaderFindsTheDeviceLog PROPERTIES LABELS unit)

