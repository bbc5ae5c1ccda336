# Doxygen input filter: lets the public headers keep plain // comments, written as
# contracts above their declarations, and still be read as documentation. Every line
# keeps its number, so warnings point at the header itself.
#  - The comment block at the top of a header documents the file.
#  - A block of // lines directly above code documents it. A block that ends with a colon
#    documents the whole run of one-line declarations below it (up to a blank line, a
#    comment or a brace).
#  - "member;  // text" and "value,  // text" document that member or value.
# A block followed by a blank line stays a plain comment.

# Whether the // at position at of text lies outside a string literal.
function outsideString(text, at,    before) {
  before = substr(text, 1, at - 1)
  return gsub(/"/, "\"", before) % 2 == 0
}

# The line with a trailing "// text" after a member or value turned into "///< text".
function trailing(text,    at, code) {
  at = index(text, "//")
  if (at > 0 && outsideString(text, at) && substr(text, at + 2, 1) !~ /[\/!<]/) {
    code = substr(text, 1, at - 1)
    if (code ~ /[;,][ \t]*$/) return code "///<" substr(text, at + 2)
  }
  return text
}

# The line with marker put after its code, before a trailing comment.
function afterCode(text, marker,    at) {
  at = index(text, "//")
  if (at > 0 && outsideString(text, at)) return substr(text, 1, at - 1) marker " " substr(text, at)
  return text " " marker
}

function isOneLineDeclaration(text) {
  return text ~ /(;|\{.*\})[ \t]*(\/\/.*)?$/ && text !~ /^[ \t]*(class|struct|union|enum|namespace|template)[ \t]/
}

function endsRun(text) {
  return text ~ /^[ \t]*$/ || text ~ /^[ \t]*(\/\/|#|\}|(public|private|protected):)/
}

# Prints the held comment block, as documentation or not, and the run of code after it.
function flush(documents,    i, line, group) {
  group = documents && !top && ran >= 2 && block[held] ~ /:[ \t]*$/
  for (i = 1; i <= ran && group; ++i) group = isOneLineDeclaration(run[i])
  for (i = 1; i <= held; ++i) {
    line = block[i]
    if (documents) {
      sub(/\/\//, "///", line)
      if (i == held && top) line = line " @file"
      if (i == held && group) line = line " @{"
    }
    print line
  }
  for (i = 1; i <= ran; ++i) {
    line = trailing(run[i])
    if (i == ran && group) line = afterCode(line, "/**@}*/")
    print line
  }
  held = 0
  ran = 0
  running = 0
}

BEGIN { held = 0; ran = 0; running = 0; seenCode = 0 }

running && !endsRun($0) { run[++ran] = $0; next }
running { flush(1) }

/^[ \t]*\/\/[\/!]/ { flush(held > 0); print; next }  # written for Doxygen already

/^[ \t]*\/\// {
  if (held == 0) top = !seenCode
  block[++held] = $0
  next
}

{
  blank = $0 ~ /^[ \t]*$/
  if (!blank) seenCode = 1
  if (held > 0 && !blank && !top && $0 !~ /^[ \t]*#/) {
    running = 1
    run[++ran] = $0
    next
  }
  if (held > 0) flush(top || !blank)
  print trailing($0)
}

END { flush(running) }
