module dedive

go 1.19
