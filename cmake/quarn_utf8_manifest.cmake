# Read by the build and by the installed package. Whether quarn::narrowio_main brings the UTF-8 code page manifest to an
# executable: the target property QUARN_UTF8_MANIFEST, which the option of
# the same name sets on every target made after this file is read. A target
# without the property (made before) gets the manifest.
option(QUARN_UTF8_MANIFEST "quarn::narrowio_main embeds the UTF-8 code page manifest" ON)
define_property(TARGET PROPERTY QUARN_UTF8_MANIFEST
  BRIEF_DOCS "Whether quarn::narrowio_main embeds the UTF-8 code page manifest"
  INITIALIZE_FROM_VARIABLE QUARN_UTF8_MANIFEST)
