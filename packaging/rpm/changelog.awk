# Writes the Debian changelog (standard input) in RPM's form, newest entry first:
#   * Sun Dec 13 2026 Name <mail> - 1.1.0-1
#   - The first item,
#     continued.
# The release number comes as -v release=N. rpmbuild reads "%" as the start of a macro: doubled.
{ gsub(/%/, "%%") }
/^q5updater \(/ {
    version = $2
    gsub(/[()]/, "", version)
    entry = ""
    next
}
/^  \* / { sub(/^  \* /, ""); entry = entry "- " $0 "\n"; next }
/^    [^ ]/ { sub(/^    /, ""); entry = entry "  " $0 "\n"; next }
/^ -- / {
    # " -- Name <mail>  Sun, 13 Dec 2026 09:00:00 +0000"
    split($0, parts, "  ")
    who = parts[1]
    sub(/^ -- /, "", who)
    split(parts[2], date, " ")
    weekday = date[1]
    sub(/,$/, "", weekday)
    printf "* %s %s %02d %s %s - %s-%s\n%s\n", weekday, date[3], date[2], date[4], who, version, \
        release, entry
}
