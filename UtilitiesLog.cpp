// Written by the log writer task.
