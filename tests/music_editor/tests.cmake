talvenor_test(test_music_piano_roll LABEL gui SOURCES music_editor/test_piano_roll.cpp LIBS talvenor_ui)
talvenor_test(test_music_editor LABEL gui SOURCES music_editor/test_music_editor.cpp LIBS talvenor_ui)
talvenor_test(test_music_flow LABEL e2e SOURCES music_editor/test_music_flow.cpp LIBS talvenor_controller)
add_dependencies(test_music_flow talvenor-core talvenor_runtime_folder)
# Starts its own PulseAudio daemon with a null sink and records it with parec.
talvenor_test(test_music_output LABEL e2e SOURCES music_editor/test_music_output.cpp LIBS talvenor_ui)
