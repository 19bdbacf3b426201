talvenor_test(test_music_piano_roll LABEL gui SOURCES music_editor/test_piano_roll.cpp LIBS talvenor_ui)
talvenor_test(test_music_editor LABEL gui SOURCES music_editor/test_music_editor.cpp LIBS talvenor_ui)
