# The warnings that a user's strict build turns on. Our headers must compile clean under them.
# shellcheck disable=SC2034
strict=(-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Werror)
